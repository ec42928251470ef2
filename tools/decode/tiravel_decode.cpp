// tiravel-decode: turns a captured read-out of the device (for instance one saved in
// raw format) into the output the tool writes to its output file, on stdout.
//
// Exit status: 0 decoded; 1 the read-out could not be decoded (or the output could not
// be written); what was written before the error stays; 2 bad usage; 3 the input could
// not be read.
#include "generated/TiravelVersion.h"
#include "protocol/ReadoutDecoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* Usage =
    "usage: tiravel-decode [--raw] [--serial] [--count] [--date] [--chunk N] [FILE]\n"
    "       tiravel-decode --help | --version";
// Also the fill level at which StdoutSink writes its buffer out.
constexpr size_t ReadSize = 64 * 1024;
// 1073741824, a number of ten digits, which is why ParseChunk turns away longer texts.
constexpr size_t MaxChunk = size_t{1} << 30;

struct Arguments {
    ReadoutOptions Options{1, false, false, false};
    size_t Chunk = 0;                // 0: feed each read as it comes
    std::optional<std::string> Path; // none or "-": stdin
    bool Help = false;
    bool Version = false;
};

int BadUsage(const std::string& why) {
    std::fprintf(stderr, "tiravel-decode: %s\n%s\n", why.c_str(), Usage);
    return 2;
}

constexpr int InputUnreadable = 3;

// Takes plain digits only, so signs and blanks are refused. At most ten digits reach stoull, which
// therefore cannot overflow and throw. "0000000008" gives 8, while "0" and "2000000000" pass the
// digit test but fail the range.
std::optional<size_t> ParseChunk(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    const size_t value = std::stoull(text);
    if (value == 0 || value > MaxChunk)
        return std::nullopt;
    return value;
}

// Returns the exit status of a usage error, or nothing when the arguments are sound.
std::optional<int> Parse(int argc, char** argv, Arguments& args) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as file names, as does whatever follows "--":
        // after it, "--raw" names a file.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            if (args.Path)
                return BadUsage("more than one file given");
            args.Path = arg;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--raw") {
            args.Options.DataFormat = 0;
        } else if (arg == "--serial") {
            args.Options.ShowDeviceNumber = true;
        } else if (arg == "--count") {
            args.Options.ShowCount = true;
        } else if (arg == "--date") {
            args.Options.ShowDate = true;
        } else if (arg == "-h" || arg == "--help") {
            args.Help = true;
        } else if (arg == "--version") {
            args.Version = true;
        } else if (arg == "--chunk" || arg.rfind("--chunk=", 0) == 0) {
            // Both "--chunk N" and "--chunk=N" are taken; when repeated, the last one wins. The
            // separate form uses up the next argument whatever it looks like, so "--chunk --raw"
            // is refused as a bad number instead of setting raw format.
            std::string value;
            if (arg == "--chunk") {
                if (i + 1 >= argc)
                    return BadUsage("--chunk needs a number of bytes");
                value = argv[++i];
            } else {
                // 8 is the length of "--chunk="; with nothing behind it the value is empty and
                // ParseChunk refuses it.
                value = arg.substr(8);
            }
            const std::optional<size_t> chunk = ParseChunk(value);
            if (!chunk)
                return BadUsage("--chunk needs a whole number of bytes from 1 to " +
                                std::to_string(MaxChunk) + ", not '" + value + "'");
            args.Chunk = *chunk;
        } else {
            return BadUsage("unknown option '" + arg + "'");
        }
    }
    return std::nullopt;
}

// The output file's bytes go to stdout; the memo is not shown.
class StdoutSink : public IReadoutSink {
public:
    // An error met here can no longer be reported, so Decode flushes by itself before it asks for
    // WriteError.
    ~StdoutSink() override { Flush(); }
    void AppendToMemo(std::string_view) override {}
    void AppendToFile(std::string_view bytes) override {
        FBuffer.append(bytes);
        if (FBuffer.size() >= ReadSize)
            Flush();
    }
    // Goes on after partial writes and interrupted calls. The first real error is kept in
    // FWriteError; from then on the loop is not entered and the buffer is just emptied, so
    // decoding can run on without piling up output.
    void Flush() {
        for (size_t done = 0; done < FBuffer.size() && FWriteError == 0;) {
            const ssize_t n = write(STDOUT_FILENO, FBuffer.data() + done, FBuffer.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno != EINTR)
                FWriteError = errno;
        }
        FBuffer.clear();
    }
    int WriteError() const { return FWriteError; }

private:
    std::string FBuffer;
    int FWriteError = 0;
};

// Feeds the decoder in blocks of exactly `chunk` bytes (the last one may be shorter),
// or each read as it came when chunk is 0.
class Feeder {
public:
    Feeder(TReadoutDecoder& decoder, const Arguments& args) : FDecoder(decoder), FArgs(args) {}

    // Collects bytes until whole blocks can be given. With Chunk 4 and 10 bytes, blocks go out
    // from positions 0 and 4, at ends as 8, and the last 2 bytes wait for the next call or for
    // Finish.
    bool Feed(std::string_view bytes) {
        if (FArgs.Chunk == 0)
            return Give(bytes);
        FPending.append(bytes);
        size_t at = 0;
        for (; FPending.size() - at >= FArgs.Chunk; at += FArgs.Chunk)
            if (!Give(std::string_view(FPending).substr(at, FArgs.Chunk)))
                return false;
        // Removed once after the loop, so the rest is not moved down for every block.
        FPending.erase(0, at);
        return true;
    }
    // Gives the short last block. It belongs at the end of the input only; called earlier it would
    // break the exact block size. With Chunk 0 nothing is pending and the block is empty.
    bool Finish() { return Give(FPending); }

private:
    // False once the read-out has failed: the rest of it is ignored anyway.
    bool Give(std::string_view block) {
        return FDecoder.Feed(block, FArgs.Options).Error == ReadoutError::None;
    }

    // Both are references: the decoder and the arguments must outlive the feeder.
    TReadoutDecoder& FDecoder;
    const Arguments& FArgs;
    std::string FPending;
};

bool FromStdin(const std::optional<std::string>& path) {
    return !path || *path == "-";
}

class InputFile {
public:
    // Standard input is borrowed, not opened, so the destructor leaves it alone. A failed open
    // shows as a negative Fd, and errno must stay untouched until Decode has read it.
    explicit InputFile(const std::optional<std::string>& path)
        : FFd(FromStdin(path) ? STDIN_FILENO : open(path->c_str(), O_RDONLY | O_CLOEXEC)),
          FOwned(!FromStdin(path)) {}
    ~InputFile() {
        if (FOwned && FFd >= 0)
            close(FFd);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    int Fd() const { return FFd; }

private:
    int FFd;
    bool FOwned;
};

std::string InputName(const std::optional<std::string>& path) {
    return FromStdin(path) ? "standard input" : *path;
}

// The arguments were sound; the input itself is at fault, which the usage text would
// not help with.
int CannotRead(const std::optional<std::string>& path, int error) {
    std::fprintf(stderr, "tiravel-decode: cannot read %s: %s\n", InputName(path).c_str(),
                 std::strerror(error));
    return InputUnreadable;
}

// Moves the input through feeder, decoder and sink, and picks the exit status.
int Decode(const Arguments& args) {
    InputFile input(args.Path);
    if (input.Fd() < 0)
        return CannotRead(args.Path, errno);
    StdoutSink sink;
    TReadoutDecoder decoder(sink);
    Feeder feeder(decoder, args);
    std::string buffer(ReadSize, '\0');
    // Ends at the end of the input or as soon as a block makes the decoder fail; an interrupted
    // read is simply repeated.
    for (bool decoding = true; decoding;) {
        const ssize_t n = read(input.Fd(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because the write in Flush may change errno. The flush puts out what
            // was decoded before the input failed.
            const int error = errno;
            sink.Flush();
            return CannotRead(args.Path, error);
        }
        if (n == 0) {
            feeder.Finish();
            break;
        }
        decoding = feeder.Feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    // Asked for after either way out of the loop: this status, not the result of Feed or Finish,
    // decides whether decoding succeeded.
    const ReadoutStatus status = decoder.End();
    sink.Flush();
    // Only meaningful after the flush above. A write error is reported ahead of a decoding error;
    // both give 1.
    if (sink.WriteError() != 0) {
        std::fprintf(stderr, "tiravel-decode: cannot write the output: %s\n",
                     std::strerror(sink.WriteError()));
        return 1;
    }
    if (status.Error != ReadoutError::None) {
        std::fprintf(stderr, "tiravel-decode: %s\n", status.Message.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Arguments args;
    // Usage errors come before help and version, so "--help --bogus" returns 2. With both --help
    // and --version, help wins.
    if (const std::optional<int> usageError = Parse(argc, argv, args))
        return *usageError;
    if (args.Help) {
        std::printf("%s\n"
                    "Decodes a captured read-out of the device (FILE, or standard input) and\n"
                    "writes what the output file would receive to standard output.\n"
                    "  --raw       raw format: the bytes pass through (default: text format)\n"
                    "  --serial    write the serial line\n"
                    "  --count     write the count line\n"
                    "  --date      prefix each record with its date and time\n"
                    "  --chunk N   feed the decoder in blocks of N bytes (the output is the same)\n"
                    "  --help      this text\n"
                    "  --version   the version\n"
                    "Exit status: 0 decoded; 1 cannot decode (or write the output); 2 bad usage;\n"
                    "3 the input cannot be read.\n",
                    Usage);
        return 0;
    }
    if (args.Version) {
        std::printf("tiravel-decode %s\n", TiravelVersion);
        return 0;
    }
    return Decode(args);
}
