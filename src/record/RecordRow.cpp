// A row's cells as text and back, by the table of columns.
#include "record/RecordRow.h"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace tolvane::record {

namespace {

// Merges the lambdas below into one visitor, so std::visit calls the one whose parameter matches
// the member-pointer type held in the column's FieldRef.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{...} take its base types from the lambdas it is given.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

template <typename T>
bool Parse(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed: "12" parses, while "12x", " 12", "+12" and "" fail. A value
    // outside T's range also fails, as "3000000000" does for an int.
    return ec == std::errc() && at == end;
}

}  // namespace

std::optional<std::string> CellText(const RecordRow& r, const Column& c) {
    return std::visit(
        Overloaded{
            [&](std::string RecordRow::*m) -> std::optional<std::string> { return r.*m; },
            [&](std::optional<std::string> RecordRow::*m) { return r.*m; },
            [&](std::int64_t RecordRow::*m) -> std::optional<std::string> {
                return std::to_string(r.*m);
            },
            [&](std::optional<std::int64_t> RecordRow::*m) -> std::optional<std::string> {
                return (r.*m).has_value() ? std::optional(std::to_string(*(r.*m))) : std::nullopt;
            },
            [&](int RecordRow::*m) -> std::optional<std::string> { return std::to_string(r.*m); },
            [&](std::optional<double> RecordRow::*m) -> std::optional<std::string> {
                if (!(r.*m).has_value()) {
                    return std::nullopt;
                }
                char figure[40];
                // Rounded to 3 decimals, so 1.23456 is written "1.235".
                std::snprintf(figure, sizeof figure, "%.3f", *(r.*m));
                return std::string(figure);
            },
        },
        c.field);
}

bool SetCell(RecordRow& r, const Column& c, const std::optional<std::string>& text) {
    return std::visit(Overloaded{
                          [&](std::string RecordRow::*m) {
                              // NULL given to a required text column stores "".
                              r.*m = text.value_or(std::string());
                              return true;
                          },
                          [&](std::optional<std::string> RecordRow::*m) {
                              r.*m = text;
                              return true;
                          },
                          [&](std::int64_t RecordRow::*m) {
                              // The zero is set first so that NULL leaves the required column at
                              // 0.
                              r.*m = 0;
                              return !text || Parse(*text, r.*m);
                          },
                          [&](std::optional<std::int64_t> RecordRow::*m) {
                              r.*m = std::nullopt;
                              // The text is parsed into a local, so a bad text leaves the field
                              // NULL rather than holding part of a value.
                              std::int64_t v = 0;
                              if (!text) {
                                  return true;
                              }
                              if (!Parse(*text, v)) {
                                  return false;
                              }
                              r.*m = v;
                              return true;
                          },
                          [&](int RecordRow::*m) {
                              r.*m = 0;
                              return !text || Parse(*text, r.*m);
                          },
                          [&](std::optional<double> RecordRow::*m) {
                              r.*m = std::nullopt;
                              // Same pattern as the optional integer: NULL stays NULL, and the
                              // field is set only after a full parse.
                              double v = 0;
                              if (!text) {
                                  return true;
                              }
                              if (!Parse(*text, v)) {
                                  return false;
                              }
                              r.*m = v;
                              return true;
                          },
                      },
                      c.field);
}

}  // namespace tolvane::record
