#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Json.h"

namespace tolvane::test {

// The lines of a program's output, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A port as a udev name is: a link, pointed at `device` at once (made beside
// and renamed over it), as a USB port's unit is swapped. False when it could
// not be made.
inline bool PointLinkAt(const std::string& link, const std::string& device) {
    const std::string next = link + ".next";
    return ::symlink(device.c_str(), next.c_str()) == 0 &&
           std::rename(next.c_str(), link.c_str()) == 0;
}

// Waits until `done()` holds, at most `timeoutMs`; false when it never did.
template <typename Pred>
bool WaitFor(Pred done, int timeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline bool HasLine(const std::string& text, const std::string& wanted) {
    const auto lines = Lines(text);
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Every line of `out` as a JSON event: an object with a text "event".
inline std::vector<Json> JsonLines(const std::string& out) {
    std::vector<Json> events;
    for (const auto& line : Lines(out)) {
        std::string error;
        const auto v = ParseJson(line, error);
        EXPECT_TRUE(v.has_value()) << error << ": " << line;
        if (v) {
            EXPECT_EQ(v->kind, Json::Kind::Object) << line;
            EXPECT_EQ((*v)["event"].kind, Json::Kind::String) << line;
            events.push_back(*v);
        }
    }
    return events;
}

}  // namespace tolvane::test
