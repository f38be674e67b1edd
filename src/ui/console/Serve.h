// The station's page of a run of tolvane-cli (--serve, TOLVANE_SERVE), and
// the record's page (--history --serve).
#pragma once

#include <string>

#include "fleet/CommandLine.h"
#include "fleet/StationBoard.h"
#include "record/Recorder.h"
#include "ui/web/StationSite.h"
#include "ui/web/WebServer.h"

namespace tolvane::console {

// Serves the board of a run and its record from before the first unit
// until it is destroyed; the loads never wait for it.
class StationServer {
  public:
    // `recorder` may be null (no record kept); `target` is the record's
    // target as named, shown without its password.
    StationServer(fleet::StationBoard& board, web::StationFacts facts,
                  const record::Recorder* recorder, const std::string& target);
    // Listens on `address` ("[ADDR:]PORT"); `tokenFile` as --serve-token.
    // False with the reason when it cannot.
    bool Start(const std::string& address, const std::string& tokenFile, std::string& why);
    std::string Url() const { return m_server.Url(); }

  private:
    web::WebServer m_server;
    web::StationSite m_site;
};

// --history --serve: the record's page (`target` as --history reads it),
// served on o.serve until a stop signal; the exit status (0 once stopped, 2
// when the record cannot be read or the address not taken).
int ServeRecord(const fleet::CliOptions& o, const std::string& target);

}  // namespace tolvane::console
