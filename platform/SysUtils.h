#pragma once
// The small part of the class library's system utilities the tool relies on:
// its string type, its exception classes, the integer conversions and the file
// functions over POSIX descriptors.

#include <cstdint>
#include <stdexcept>
#include <string>

using AnsiString = std::string;

// Base of the class library's own errors; the entry's guard shows their message.
class Exception : public std::runtime_error {
public:
    explicit Exception(const AnsiString& message) : std::runtime_error(message) {}
    AnsiString Message() const { return what(); }
};

// Raised by StrToInt for a text that is not an integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Raised when a list is read at an index that is not below its count.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// Accepts: any number of blanks (space only), at most one sign, then either decimal
// digits or a hexadecimal prefix ("$", "x", "X", "0x", "0X") and hexadecimal digits,
// with nothing after them. Anything else, and a value outside 32 bits, raises
// EConvertError.
int32_t StrToInt(const AnsiString& text);
AnsiString IntToStr(int64_t value);

// The text after the last '\' or ':' (the whole text when it holds neither).
AnsiString ExtractFileName(const AnsiString& path);

// File functions; a handle is a descriptor, -1 when an open fails.
constexpr int fmOpenRead = 0;
constexpr int fmOpenWrite = 1;
constexpr int fmOpenReadWrite = 2;

// True for an existing file that is not a directory; false for an empty name.
bool FileExists(const AnsiString& name);
// Opens an existing file without sharing: an exclusive lock is taken at once, and an
// open of a file that another handle holds fails with -1.
int FileOpen(const AnsiString& name, int mode);
// Creates a new empty file for reading and writing, without sharing. It never
// truncates: when the name exists already (or is created by someone else at the same
// moment) it fails with -1.
int FileCreate(const AnsiString& name);
// origin: 0 from the start, 1 from the current position, 2 from the end. Returns the
// new position, or -1.
int64_t FileSeek(int handle, int64_t offset, int origin);
// Writes all bytes (retrying short writes); returns the count written, or -1.
int64_t FileWrite(int handle, const void* buffer, int64_t count);
// Makes the file's data reach the disk (fdatasync); false when that fails.
bool FileFlush(int handle);
void FileClose(int handle);
