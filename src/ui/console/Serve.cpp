// The station's page of a run: the board, the record's counts, the server;
// and the record's page.
#include "ui/console/Serve.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "fleet/TextOut.h"
#include "platform/StopRequest.h"
#include "record/LineStore.h"
#include "ui/web/LineSite.h"

namespace tolvane::console {

StationServer::StationServer(fleet::StationBoard& board, web::StationFacts facts,
                             const record::Recorder* recorder, const std::string& target)
    : m_site(board, std::move(facts), [recorder, shown = record::LineStore::Shown(target)] {
          web::StationRecord r;
          if (recorder == nullptr) {
              return r;
          }
          const record::Recorder::Backlog b = recorder->Now();
          r.kept = true;
          r.line = b.line;
          r.shown = shown;
          r.localPath = recorder->LocalPath();
          r.waiting = b.line ? b.waiting : 0;
          r.setAside = b.line ? b.setAside : 0;
          r.problem = b.problem;
          return r;
      }) {}

bool StationServer::Start(const std::string& address, const std::string& tokenFile,
                          std::string& why) {
    fleet::ServeAddress at;
    std::string token;
    if (!fleet::ParseServeAddress(address, at, why) || !web::ServeToken(tokenFile, token, why)) {
        return false;
    }
    m_site.Install(m_server);
    return m_server.Start(at, token, why);
}

int ServeRecord(const fleet::CliOptions& o, const std::string& target) {
    constexpr const char* kProgram = "tolvane-cli";
    // A page's question is answered in seconds or not at all.
    constexpr int kStatementTimeoutMs = 10000;
    const auto open = [target](std::string& why) {
        return record::OpenRecordForReading(target, kStatementTimeoutMs, why);
    };
    const std::string shown = record::LineStore::Shown(target);
    std::string why;
    // The record is read once before the page is offered: a target that
    // cannot be read is said at once, not on the first request.
    if (!open(why)) {
        std::fprintf(stderr, "%s: the record cannot be read: %s\n", kProgram,
                     fleet::Printable(why).c_str());
        return 2;
    }
    fleet::ServeAddress at;
    std::string token;
    if (!fleet::ParseServeAddress(o.serve, at, why) || !web::ServeToken(o.serveToken, token, why)) {
        std::fprintf(stderr, "%s: the record's page cannot be served: %s\n", kProgram, why.c_str());
        return 2;
    }
    web::WebServer server;
    web::LineSite site(open, shown);
    site.Install(server);
    if (!server.Start(at, token, why)) {
        std::fprintf(stderr, "%s: the record's page cannot be served: %s\n", kProgram, why.c_str());
        return 2;
    }
    std::fprintf(stderr, "%s: the record's page: %s\n", kProgram, server.Url().c_str());
    std::fflush(stderr);
    constexpr std::chrono::milliseconds kLook{100};
    while (StopSignal() == 0) {
        std::this_thread::sleep_for(kLook);
    }
    server.Stop();
    return 0;
}

}  // namespace tolvane::console
