// The table of known USB serial adapters and the advice for each.
#include "platform/UsbAdapters.h"

namespace tolvane {

namespace {

using enum AdapterFamily;

// vendor id, product id (kAnyProduct: the vendor's other products), family,
// chip, default receive latency in ms (0: none to lower), note.
constexpr UsbAdapter kAdapters[] = {
    {0x0403, 0x6001, Ftdi, "FTDI FT232R/FT232BM", 16, ""},
    {0x0403, 0x6010, Ftdi, "FTDI FT2232", 16, ""},
    {0x0403, 0x6011, Ftdi, "FTDI FT4232H", 16, ""},
    {0x0403, 0x6014, Ftdi, "FTDI FT232H", 16, ""},
    {0x0403, 0x6015, Ftdi, "FTDI FT-X", 16, ""},
    {0x0403, kAnyProduct, Ftdi, "FTDI", 16, ""},
    {0x067B, 0x2303, Prolific, "Prolific PL2303", 0,
     "Windows' current driver refuses the old PL2303HXA/XA chips and copies of them "
     "(the Device Manager shows code 10)."},
    {0x067B, 0x23A3, Prolific, "Prolific PL2303GC", 0, ""},
    {0x067B, 0x23B3, Prolific, "Prolific PL2303GB", 0, ""},
    {0x067B, 0x23C3, Prolific, "Prolific PL2303GT", 0, ""},
    {0x067B, 0x23D3, Prolific, "Prolific PL2303GL", 0, ""},
    {0x067B, 0x23E3, Prolific, "Prolific PL2303GE", 0, ""},
    {0x067B, 0x23F3, Prolific, "Prolific PL2303GS", 0, ""},
    {0x067B, kAnyProduct, Prolific, "Prolific PL2303", 0, ""},
    {0x10C4, 0xEA60, SiliconLabs, "Silicon Labs CP210x", 0, ""},
    {0x10C4, 0xEA70, SiliconLabs, "Silicon Labs CP2105", 0, ""},
    {0x10C4, 0xEA71, SiliconLabs, "Silicon Labs CP2108", 0, ""},
    {0x1A86, 0x7523, Wch, "WCH CH340", 0, ""},
    {0x1A86, 0x5523, Wch, "WCH CH341", 0, ""},
    {0x1A86, 0x55D4, Wch, "WCH CH9102", 0, ""},
};

// Has no ids of its own and is not in kAdapters, so FindUsbAdapter never returns it; callers reach
// it only through CdcAcmAdapter when the ids match no row.
constexpr UsbAdapter kCdcAcm{0, 0, CdcAcm, "USB communications class (CDC-ACM)", 0, ""};

}  // namespace

// A view of the static array, so it stays valid for the whole run and is never copied.
std::span<const UsbAdapter> UsbAdapterTable() {
    return kAdapters;
}

// One pass does both lookups: an exact product returns at once, while the vendor's kAnyProduct row
// is only remembered, so it works wherever that row sits. For a listed vendor with an unlisted
// product the result is the vendor row; a vendor with no kAnyProduct row and an unlisted product
// gives nullptr.
const UsbAdapter* FindUsbAdapter(std::uint16_t vendorId, std::uint16_t productId) {
    const UsbAdapter* vendorRow = nullptr;
    for (const UsbAdapter& a : kAdapters) {
        if (a.vendorId != vendorId) {
            continue;
        }
        if (a.productId == productId) {
            return &a;
        }
        if (a.productId == kAnyProduct) {
            vendorRow = &a;
        }
    }
    return vendorRow;
}

const UsbAdapter& CdcAcmAdapter() {
    return kCdcAcm;
}

// Only trailing newline, return and blank are trimmed (sysfs values end in a newline), and at most
// four digits are taken, so the value always fits 16 bits. "0x1a2B\n" becomes "1a2B" and gives
// 6699; a leading blank or a fifth digit gives -1.
int ParseUsbId(const std::string& text) {
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    // Needs more than two characters, so "0x" alone is kept and then fails on the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s = s.substr(2);
    }
    if (s.empty() || s.size() > 4) {
        return -1;
    }
    int value = 0;
    for (const char c : s) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Upper-casing lets lower-case "vid_" and hex digits match too. The four characters after each key
// are read, so "VID_0403&PID_6001" gives both ids, and a field such as "VID_12&P" fails on the
// '&'. Outputs are written only when both ids parse.
bool ParseVidPid(const std::string& deviceId, int& vendorId, int& productId) {
    std::string upper = deviceId;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    const auto idAfter = [&](const char* key) {
        const std::size_t at = upper.find(key);
        // at + 4 skips the four-character key itself.
        return at == std::string::npos ? -1 : ParseUsbId(upper.substr(at + 4, 4));
    };
    const int vid = idAfter("VID_");
    const int pid = idAfter("PID_");
    if (vid < 0 || pid < 0) {
        return false;
    }
    vendorId = vid;
    productId = pid;
    return true;
}

// For 16 this gives "Latency timer: 16 ms: the adapter holds each received byte up to 16 ms, which
// slows a load."
std::string SlowLatencyText(int latencyMs) {
    const std::string ms = std::to_string(latencyMs) + " ms";
    return "Latency timer: " + ms + ": the adapter holds each received byte up to " + ms +
           ", which slows a load.";
}

std::string ChipText(const UsbAdapter& adapter) {
    std::string text = std::string("Chip: ") + adapter.chip;
    // The note goes in parentheses only when the row has one; most rows have an empty note.
    if (*adapter.note != '\0') {
        text += std::string(" (") + adapter.note + ")";
    }
    return text;
}

}  // namespace tolvane
