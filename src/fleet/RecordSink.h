// The interface through which the bench engine stores each unit's record (the Recorder implements it).
#pragma once

#include <cstdint>
#include <string>

#include "fleet/UnitRecord.h"

namespace tolvane::fleet {

// Where each unit's record is kept. Both calls come on the unit's thread,
// from several units' threads at once.
class RecordSink {
  public:
    virtual ~RecordSink() = default;
    // A unit's run starts: its row is written "under way", so that a process
    // killed during the load still leaves it, shown as interrupted. Sets
    // `record.recordRow`; false (and recordRow 0) with `why` when it could
    // not be written.
    virtual bool Begin(UnitRecord& record, std::string& why) = 0;
    // The outcome is known, before anyone is told of it: the row begun is
    // completed (a whole row is written when none was begun). True once it
    // is durable; false when it could be stored nowhere (`why` says so).
    virtual bool Store(const UnitRecord& record, std::string& why) = 0;
    // A load begun with `recordRow` has come this far (the block on the line,
    // the blocks written and skipped): called as its blocks are sent, so
    // that a row left under way by a process that was killed tells where
    // the load had come. A sink notes it when that costs the load nothing.
    virtual void Reached(std::int64_t recordRow, const LoadReport& sofar) {
        (void)recordRow;
        (void)sofar;
    }
};

}  // namespace tolvane::fleet
