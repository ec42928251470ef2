// The memo while a read-out arrives: refreshed at a person's pace rather than for every
// block, not drawn where nobody sees it, and bounded in lines while the output file
// keeps everything.
#include "tests/app/MainFormFixture.h"

#include "tests/support/Environment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <thread>

namespace {

const ReadoutOptions AllOptions{1, true, true, true};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int Paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return QObject::eventFilter(watched, event);
    }
};

// The last count lines of text, lines split at '\n' (the line in progress counts).
QString LastLines(const QString& text, qsizetype count) {
    const QStringList lines = text.split(QChar('\n'));
    return lines.mid(std::max<qsizetype>(0, lines.size() - count)).join(QChar('\n'));
}

class MemoTest : public MainFormTest {
protected:
    // Hands the read-out over in blocks of blockSize bytes the way the I/O thread does:
    // the event loop runs between them, and they come a little apart.
    void Arrive(const std::string& readout, size_t blockSize) {
        for (size_t at = 0; at < readout.size(); at += blockSize) {
            Form->CommThreadReceive(readout.substr(at, blockSize));
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool WaitForReadouts(size_t count) {
        return WaitUntil([&] {
            return Form->Readouts().Finished().size() == count && !Form->ReadoutInProgress();
        });
    }

    // A window made the way the program makes it where there is no display.
    void MakeFormWithoutDisplay() {
        {
            Environment display("DISPLAY", nullptr);
            Environment wayland("WAYLAND_DISPLAY", nullptr);
            Environment platform("QT_QPA_PLATFORM", nullptr);
            ChooseOffscreenPlatformWithoutDisplay();
            MakeForm();
        }
        // The test runner's platform stands again for the windows made later.
        ChooseOffscreenPlatformWithoutDisplay();
    }

    static QString DecodedMemo(const std::string& readout) {
        TRecordingSink whole;
        DecodeReadout(readout, AllOptions, whole);
        return AsMemoText(whole.Memo);
    }
};

TEST_F(MemoTest, manySmallBlocks_refreshTheMemoAtMostOncePerInterval_andEndWithAllOfIt) {
    MakeForm();
    UseOptions(AllOptions);
    Form->show();
    const std::string readout = MakeReadout(200);
    const size_t blockSize = readout.size() / 500 + 1;
    int insertions = 0;
    QObject::connect(Memo().document(), &QTextDocument::contentsChange,
                     [&](int, int, int) { ++insertions; });

    QElapsedTimer clock;
    clock.start();
    Arrive(readout, blockSize);
    const qint64 arrivalMs = clock.elapsed();
    const int insertionsWhileArriving = insertions;
    ASSERT_TRUE(WaitForReadouts(1));

    // Each refresh waits MemoRefreshMs after the block that made it due.
    EXPECT_LE(insertionsWhileArriving, arrivalMs / MemoRefreshMs + 1) << arrivalMs << " ms";
    // The memo keeps up while the read-out arrives, not only when it has ended.
    if (arrivalMs > 3 * MemoRefreshMs) {
        EXPECT_GE(insertionsWhileArriving, 1);
    }
    EXPECT_EQ(MemoText(Memo()), DecodedMemo(readout));
}

TEST_F(MemoTest, windowNobodySees_drawsNothingWhileTheReadOutArrives_andHoldsItAll) {
    const struct {
        const char* name;
        bool noDisplay; // shown on the offscreen platform the program chose for lack of one
    } cases[] = {{"window not shown", false}, {"shown without a display", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.noDisplay)
            MakeFormWithoutDisplay();
        else
            MakeForm();
        UseOptions(AllOptions);
        PaintCounter memoPaints(*Memo().viewport());
        PaintCounter windowPaints(*Form);
        if (c.noDisplay)
            Form->show();
        const std::string readout = MakeReadout(60);
        int insertions = 0;
        QObject::connect(Memo().document(), &QTextDocument::contentsChange,
                         [&](int, int, int) { ++insertions; });

        Arrive(readout, 16);
        const int insertionsWhileArriving = insertions;
        ASSERT_TRUE(WaitForReadouts(1));

        // Where no display can ever show it, the memo takes the read-out when it ends.
        if (c.noDisplay) {
            EXPECT_EQ(insertionsWhileArriving, 0);
        }
        EXPECT_EQ(memoPaints.Paints, 0);
        EXPECT_EQ(windowPaints.Paints, 0);
        EXPECT_EQ(MemoText(Memo()), DecodedMemo(readout));
        Form.reset();
    }
}

TEST_F(MemoTest, followingTheEnd_repaintsTheNewLines_andTheScrollBarsOnlyWhenTheyMove) {
    MakeForm();
    UseOptions(AllOptions);
    Form->show();
    // Enough lines that the slider has shrunk to its least length at the bottom.
    Arrive(MakeReadout(300), 64);
    ASSERT_TRUE(WaitForReadouts(1));
    QCoreApplication::processEvents();
    QScrollBar& vertical = *Memo().verticalScrollBar();
    PaintCounter verticalPaints(vertical);
    PaintCounter horizontalPaints(*Memo().horizontalScrollBar());
    PaintCounter framePaints(Memo());
    PaintCounter textPaints(*Memo().viewport());

    Arrive(MakeReadout(100), 16);
    ASSERT_TRUE(WaitForReadouts(2));
    QCoreApplication::processEvents();

    EXPECT_EQ(vertical.value(), vertical.maximum()) << "following the end";
    EXPECT_GE(textPaints.Paints, 1);
    EXPECT_EQ(verticalPaints.Paints, 0);
    EXPECT_EQ(horizontalPaints.Paints, 0);
    EXPECT_EQ(framePaints.Paints, 0);

    // Scrolled to the top, the slider moves: the bar shows it.
    vertical.setValue(0);
    ASSERT_TRUE(WaitUntil([&] { return verticalPaints.Paints >= 1; }));
}

TEST_F(MemoTest, pastTheLineLimit_theOldestLinesLeave_theViewStays_andTheFileKeepsAll) {
    constexpr int Limit = 40;
    MakeForm();
    UseOptions(AllOptions);
    Form->SetMemoLineLimit(Limit);
    Form->show();
    const std::string out = Files.File("all.txt");
    OpenOutput(out);
    const std::string first = MakeReadout(100);
    const std::string second = MakeReadout(15);

    Arrive(first, 64);
    ASSERT_TRUE(WaitForReadouts(1));
    QScrollBar& bar = *Memo().verticalScrollBar();
    EXPECT_EQ(Memo().document()->blockCount(), Limit);
    EXPECT_EQ(bar.value(), bar.maximum()) << "following the end";

    // The user scrolls back; the lines that leave are above the ones in view.
    const int shownLine = Limit / 2;
    bar.setValue(shownLine);
    const std::string shownText =
        Memo().document()->findBlockByNumber(shownLine).text().toStdString();
    Arrive(second, 64);
    ASSERT_TRUE(WaitForReadouts(2));

    EXPECT_EQ(Memo().document()->blockCount(), Limit);
    EXPECT_LT(bar.value(), shownLine);
    EXPECT_EQ(Memo().document()->findBlockByNumber(bar.value()).text().toStdString(), shownText);
    EXPECT_EQ(MemoText(Memo()), LastLines(DecodedMemo(first) + DecodedMemo(second), Limit));
    TRecordingSink whole;
    DecodeReadout(first, AllOptions, whole);
    DecodeReadout(second, AllOptions, whole);
    EXPECT_EQ(ReadFileBytes(out), whole.File);
}

} // namespace
