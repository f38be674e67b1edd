// The USB serial adapters the loader knows something about, and how a port's adapter is described.
#pragma once

// The USB serial adapters the loader knows something about, by USB vendor and
// product id: one table for every platform, so a port's tooltip, the port
// listing and a load's summary say the same of the same chip.

#include <cstdint>
#include <span>
#include <string>

namespace tolvane {

enum class AdapterFamily {
    Ftdi,         // holds received bytes up to its latency timer
    Prolific,     // PL2303
    SiliconLabs,  // CP210x
    Wch,          // CH340 / CH341
    CdcAcm,       // the USB communications class: no driver of the maker's own
};

struct UsbAdapter {
    std::uint16_t vendorId;
    std::uint16_t productId;  // kAnyProduct: every product of the vendor not listed by itself
    AdapterFamily family;
    const char* chip;  // as a person knows it: "FTDI FT232R"
    // How long the chip holds received bytes before passing them on, by
    // default, in ms; 0 when it passes them on at once (nothing to lower).
    int defaultLatencyMs;
    const char* note;  // what else is worth knowing; empty when nothing
};

inline constexpr std::uint16_t kAnyProduct = 0xFFFF;

// The table itself, for listings and tests.
std::span<const UsbAdapter> UsbAdapterTable();

// The row for an adapter: the exact product first, then its vendor's row for
// any product; nullptr when the table knows neither.
const UsbAdapter* FindUsbAdapter(std::uint16_t vendorId, std::uint16_t productId);

// The row for an adapter that the communications class driver serves when
// the table knows nothing better of its ids.
const UsbAdapter& CdcAcmAdapter();

// Reads "0403" or "0x0403" (hexadecimal, as sysfs and device ids write it);
// -1 for anything else.
int ParseUsbId(const std::string& text);

// The vendor and product id in a device id as the system writes it
// (USB\VID_0403&PID_6001\A1, FTDIBUS\VID_0403+PID_6015+B2A\0000); false
// when it names neither.
bool ParseVidPid(const std::string& deviceId, int& vendorId, int& productId);

// Timers above this many ms slow a load enough to be worth a word.
inline constexpr int kSlowLatencyMs = 2;

// "Latency timer: 16 ms: ..." for a timer that slows a load, without the
// remedy, which differs by system.
std::string SlowLatencyText(int latencyMs);

// "Chip: FTDI FT232R/FT232BM" and the row's note.
std::string ChipText(const UsbAdapter& adapter);

}  // namespace tolvane
