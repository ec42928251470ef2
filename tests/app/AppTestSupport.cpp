/*
 * Gives tests a pseudo-terminal to act as a serial line, a registry file with chosen values,
 * made-up readouts and waits that keep Qt's events running. Bytes written to the master come out
 * at the slave path, and the reads collect what was sent back. MakeReadout builds the bytes of a
 * transfer; AsMemoText brings such bytes into the same form as MemoText gives, so that the two can
 * be compared.
 */
#include "tests/app/AppTestSupport.h"

#include <algorithm>
#include <cstdint>

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

TPseudoTerminal::TPseudoTerminal() {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
        throw std::runtime_error("no pseudo-terminal");
    FSlavePath = ptsname(FMaster);
}

TPseudoTerminal::~TPseudoTerminal() {
    if (FMaster >= 0)
        close(FMaster);
}

void TPseudoTerminal::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(FMaster, bytes.data(), bytes.size());
        if (n <= 0)
            throw std::runtime_error("write to pseudo-terminal failed");
        // One write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string TPseudoTerminal::ReadAtLeast(size_t count) {
    std::string got;
    // The wait's result is dropped: after a timeout the caller gets the shorter text and must
    // check it. Each pass asks only for what is missing (4 of 10 bytes in, then at most 6), so
    // later bytes stay for the next read.
    WaitUntil([&] {
        got += ReadUpTo(count - got.size());
        return got.size() >= count;
    });
    return got;
}

std::string TPseudoTerminal::ReadAvailable() {
    return ReadUpTo(SIZE_MAX);
}

std::string TPseudoTerminal::ReadUpTo(size_t count) {
    std::string got;
    pollfd p{FMaster, POLLIN, 0};
    // The zero timeout makes poll return at once, so read is called only when bytes are waiting
    // and does not block.
    while (got.size() < count && poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
        char buffer[256];
        const ssize_t n = read(FMaster, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

void WriteHive(const std::vector<std::string>& valueLines) {
    // XDG_CONFIG_HOME must be set, since a path cannot be made from the null getenv gives
    // otherwise.
    const fs::path folder = fs::path(std::getenv("XDG_CONFIG_HOME")) / "tiravel";
    fs::create_directories(folder);
    std::string text =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ardune\\Ostrun\\Startwerte]\r\n";
    for (const std::string& line : valueLines)
        text += line + "\r\n";
    WriteFileBytes((folder / "HKEY_CURRENT_USER.reg").string(), text);
}

std::string HiveText() {
    return ReadFileBytes(
        (fs::path(std::getenv("XDG_CONFIG_HOME")) / "tiravel" / "HKEY_CURRENT_USER.reg").string());
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

QString WithUnixBreaks(QString text) {
    // The pair goes first; replacing single returns before it would turn one CR LF into two
    // breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    text.replace(QChar::ParagraphSeparator, QChar('\n'));
    return text;
}

} // namespace

QString MemoText(const QPlainTextEdit& memo) {
    // The raw text keeps every character as it was given (no-break spaces included).
    return WithUnixBreaks(memo.document()->toRawText());
}

QString AsMemoText(std::string_view bytes) {
    // Latin-1 maps each byte to one character, so 0xE4 becomes one letter.
    return WithUnixBreaks(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so it runs at least once, and again on every pass;
    // it may therefore gather data, as in ReadAtLeast.
    while (!done()) {
        if (clock.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(1000);
    }
    return true;
}

// Call this before a modal dialog is opened: exec blocks the caller, but its event loop still runs
// this timer, which answers from inside.
void AnswerWhenShown(QDialog& dialog, std::function<void(QDialog&)> answer) {
    auto* poll = new QTimer(&dialog);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, &dialog, [poll, &dialog, answer] {
        if (!dialog.isVisible())
            return;
        // Stopped before the answer, which may run an event loop of its own and would otherwise be
        // called again. Deletion is deferred because the timer is still delivering its signal.
        poll->stop();
        poll->deleteLater();
        answer(dialog);
    });
    poll->start();
}

namespace {

// Everything follows from i, so a test can rebuild the same record. The six leading bytes must be
// taken by position: for i = 43 the fifth is 0x10 + 43 = 0x3B, the same byte as the closing ';'.
std::string Record(int i) {
    std::string record;
    record += static_cast<char>(0x18 + i % 3); // 2008 .. 2010
    record += static_cast<char>(0x11 + i % 12);
    record += static_cast<char>(0x11 + i % 28);
    record += static_cast<char>(0x10 + i % 24);
    record += static_cast<char>(0x10 + i % 60);
    record += static_cast<char>(0x10 + (i * 7) % 60);
    record += '#';
    record += "Wert " + std::to_string(i * 13 % 1000) + " \xE4";
    record += ';';
    return record;
}

} // namespace

std::string MakeReadout(int records) {
    // Room for five digits and the terminating null: 3 gives "00003", and 99999 is the largest
    // count that fits.
    char count[6];
    std::snprintf(count, sizeof count, "%05d", records);
    std::string readout = std::string("\x02") + "SN004711" + count;
    for (int i = 0; i < records; ++i)
        readout += Record(i) + "\r\n";
    return readout + "\x03";
}
