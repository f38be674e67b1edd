// The station's page of a run: the board, the record's counts, the server.
#include "ui/console/Serve.h"

#include "record/LineStore.h"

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

}  // namespace tolvane::console
