// How a connect's identification of the unit ended: the one code the link
// returns, the dialog keeps and the bench engine decides its retries on.
#pragma once

namespace tolvane {

// The values are the identification's own codes, kept as they are.
enum class ConnectResult : int {
    SeveralAnswered = -2,  // a generic unit answered a person's connect: "More than One device"
    BadResponse = -1,      // the reply's header was wrong: "Bad Response"
    NoResponse = 0,        // nothing, too little or an unknown short reply: "No Response"
    Connected = 1,         // a known unit (or a generic one in the automatic mode): "Good Response"
    Unrecognised = 2,      // a long reply with an identity code of no model: "Unrecognised Unit"
    IncorrectHardware = 3,  // the firmware's low bits do not fit the family: "Incorrect Hardware"
};

}  // namespace tolvane
