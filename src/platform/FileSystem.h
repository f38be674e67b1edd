// What the record asks of the file system: which file a path names, owner-and-group files, file: URIs.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

// What the system's file functions say of a path, for a file the program
// keeps and writes (the station's record): whether they take the path at
// all, which file it names now, making it when it is missing, and the path
// as a "file:" URI. Paths are UTF-8 throughout the program.

// Whether the system's file functions can be given `path`. On Linux any
// bytes name a file. On Windows a path is UTF-16, and text that is not UTF-8
// would not convert: such a path is for the caller to leave to whatever
// takes it alone.
bool SystemTakesPath(const std::string& path);

// What names one file on the machine, whatever its path: the device and
// inode, or on Windows the volume's serial number and the file's index.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names now. False when the path names no
// file (or on Windows one that cannot be opened even to read its attributes).
bool IdentityOf(const std::string& path, FileIdentity& id);

// Whether `path` can be opened for writing, creating it (empty, readable by
// its owner and group only) when it is missing; the file is closed again at
// once. On failure `err` is the errno value of the refusal, 0 when the system
// gave none. On Windows a new file takes its folder's permissions.
bool OpenOrCreateForWriting(const std::string& path, int& err);

// `path` written as a URI's part after "file:", not yet escaped: on Linux
// "//" before an absolute path; on Windows, whose backslashes become
// slashes, "///" before a path with a drive letter. Any other path is left
// as it is. Escaping the bytes other than slashes and colons then makes the
// URI.
std::string FileUriPath(const std::string& path);

}  // namespace tolvane
