#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <string>

#include "tests/support/window_test.h"
#include "viewer/form1.h"
#include "viewer/ms_chart.h"
#include "viewer/window_look.h"

namespace nixa {
namespace {

class Form1Test : public test::WindowTest {
protected:
    void SetUp() override { form.ResetChannels(); }

    template <class T>
    T* Control(const QString& name)
    {
        return control<T>(name);
    }
    QLineEdit* Box(int channel) { return Control<QLineEdit>(Form1::ArrayName("Text1", channel)); }
    QRadioButton* Option(int channel) { return Control<QRadioButton>(Form1::ArrayName("Option1", channel)); }
    QLabel* Label(const char* name) { return Control<QLabel>(name); }
    QGroupBox* ChartFrame() { return Control<QGroupBox>("Frame1"); }
    QString Counter() { return Control<QLineEdit>("Text2")->text(); }
    QScrollBar* Navigator() { return Control<QScrollBar>("HScroll1"); }

    BeaconFrame& Append(double value = 0)
    {
        BeaconFrame& frame = store.Frames.append();
        frame.Value.fill(value);
        return frame;
    }
    void AppendFrames(int count)
    {
        for (int n = 1; n <= count; ++n)
            Append(n);
    }
    // Empties the store as the Open command does before a batch.
    void NewBatch(int frames)
    {
        store.StartBatch();
        form.ResetChannels();
        AppendFrames(frames);
        form.FileDone();
    }
};

TEST_F(Form1Test, EveryControlStandsAtItsPlace)
{
    // The window as drawn: places in pixels within their parents, worked out by hand.
    const struct {
        const char* name;
        const char* parent;
        QRect pixels;
    } drawn[] = {
        {"Frame2", "ClientArea", {8, 8, 673, 89}},     {"Option1_0", "Frame2", {8, 16, 121, 17}},
        {"Text1_10", "Frame2", {584, 64, 49, 19}},     {"Label2_7", "Frame2", {416, 48, 25, 17}},
        {"Label6", "ClientArea", {560, 104, 121, 17}}, {"Frame1", "ClientArea", {8, 128, 673, 273}},
        {"MSChart1", "Frame1", {8, 16, 657, 249}},     {"Check1", "Frame1", {640, 256, 25, 17}},
        {"Command1", "ClientArea", {8, 408, 33, 21}},  {"Text4", "ClientArea", {48, 408, 422, 19}},
        // The counter wider than drawn, into the status line's right end, for seven-digit counts.
        {"Text2", "ClientArea", {477, 408, 108, 19}},  {"HScroll1", "ClientArea", {592, 408, 89, 25}},
    };
    for (const auto& row : drawn) {
        SCOPED_TRACE(row.name);
        const QWidget* control = form.findChild<QWidget*>(row.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->parentWidget()->objectName(), row.parent);
        EXPECT_EQ(control->geometry(), row.pixels);
    }
    for (int channel = 8; channel <= 10; ++channel)
        EXPECT_EQ(form.findChild<QLabel*>(Form1::ArrayName("Label2", channel)), nullptr) << channel;
}

TEST_F(Form1Test, WindowIsFixedWithItsTitleAndMenus)
{
    EXPECT_EQ(form.windowTitle(), "NIXA (KT04) Telemetry Beacon Decoder (QX0ZQ)   ");
    EXPECT_EQ(form.centralWidget()->objectName(), "ClientArea");
    EXPECT_EQ(form.centralWidget()->size(), QSize(686, 438));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(240, 240, 240));

    const struct {
        const char* name;
        const char* text;
        QKeySequence shortcut;
    } actions[] = {
        {"MenuFileOpen", "Open Kissfile", QKeySequence("Ctrl+O")},
        {"MenuFileExit", "Exit", QKeySequence("Ctrl+Q")},
        {"WriteCSVFile", "Write CSV File", {}},
        {"WriteTLMFile", "Write TLM File", {}},
        {"MnuInfo", "Info", {}},
        {"MenuViewTrend", "Trend...", QKeySequence("Ctrl+T")},
        {"MenuFileConnect", "Connect to KISS server...", {}},
        {"MenuFileDisconnect", "Disconnect", {}},
    };
    for (const auto& row : actions) {
        SCOPED_TRACE(row.name);
        const QAction* action = form.findChild<QAction*>(row.name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), row.text);  // no mnemonic letter
        EXPECT_EQ(action->shortcut(), row.shortcut);
    }
    EXPECT_EQ(Control<QMenu>("MnuFile")->title(), "File");
    EXPECT_EQ(Control<QMenu>("MnuSettings")->title(), "TLM File");
    EXPECT_EQ(Control<QAction>("MnuInfo")->menu(), nullptr);
    QStringList topLevel;
    for (const QAction* action : form.menuBar()->actions())
        topLevel << action->text();
    EXPECT_EQ(topLevel, QStringList({"File", "TLM File", "View", "Info"}));
    EXPECT_EQ(Control<QMenu>("MnuView")->title(), "View");
    QStringList file;
    for (const QAction* action : Control<QMenu>("MnuFile")->actions())
        file << (action->isSeparator() ? "----" : action->text());
    EXPECT_EQ(file, QStringList({"Open Kissfile", "Open Archive...", "Connect to KISS server...", "Disconnect", "----", "Exit"}));
    // Offered only while a live session runs.
    EXPECT_FALSE(Control<QAction>("MenuFileDisconnect")->isEnabled());
    form.setDisconnectEnabled(true);
    EXPECT_TRUE(Control<QAction>("MenuFileDisconnect")->isEnabled());
}

TEST_F(Form1Test, StartsWithCaptionsUnitsAndNoFrame)
{
    const char* captions[] = {"Mode",           "Batt Voltage",     "Batt Current",       "3V3 Bus Current",
                              "5V Bus Current", "COMM Temperature", "EPS Temperature",    "Battery Temperature",
                              "Power Info",     "Services enabled", "Services running"};
    const char* units[] = {"", "V", "mA", "mA", "mA", "C", "C", "C"};
    for (int i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Option(i)->text(), captions[i]);
        EXPECT_FALSE(Option(i)->isChecked());
        EXPECT_TRUE(Box(i)->isReadOnly());
        EXPECT_TRUE(Box(i)->text().isEmpty());
        EXPECT_EQ(Box(i)->palette().color(QPalette::Base), QColor(240, 240, 240));
        if (i <= 7) {
            EXPECT_EQ(Control<QLabel>(Form1::ArrayName("Label2", i))->text(), units[i]);
        }
    }
    EXPECT_EQ(Control<QGroupBox>("Frame2")->title(), "Beacon");
    EXPECT_TRUE(Control<QGroupBox>("Frame1")->title().isEmpty());
    EXPECT_TRUE(Control<QCheckBox>("Check1")->isChecked());
    EXPECT_EQ(Control<QCheckBox>("Check1")->text(), "B");
    EXPECT_EQ(Control<QPushButton>("Command1")->text(), "S");
    EXPECT_EQ(Control<QLabel>("Label4")->text(), "OBC Time");
    EXPECT_EQ(Control<QLabel>("Label5")->text(), "RX Time");
    EXPECT_EQ(Control<QLabel>("Label1")->palette().color(QPalette::WindowText), QColor(0, 0, 192));
    EXPECT_TRUE(Control<QLabel>("Label1")->font().bold());
    EXPECT_EQ(Control<QLineEdit>("Text4")->palette().color(QPalette::Text), QColor(128, 128, 128));
    EXPECT_FALSE(Control<QLineEdit>("Text4")->hasFrame());
    EXPECT_FALSE(Control<QLineEdit>("Text2")->hasFrame());
    EXPECT_TRUE(Counter().isEmpty());
    EXPECT_EQ(Navigator()->minimum(), 1);
    EXPECT_EQ(Navigator()->value(), 1);
    EXPECT_FALSE(Navigator()->hasTracking());
}

TEST_F(Form1Test, EveryCaptionFitsItsControl)
{
    // Option buttons and the check box: the caption within the room beside the indicator.
    for (QAbstractButton* button : form.centralWidget()->findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const int textWidth = QFontMetrics(button->font()).horizontalAdvance(button->text());
        if (qobject_cast<QPushButton*>(button)) {
            EXPECT_LE(textWidth + 8, button->width());
            continue;
        }
        const auto element = qobject_cast<QRadioButton*>(button) ? QStyle::SE_RadioButtonContents
                                                                  : QStyle::SE_CheckBoxContents;
        const QRect room = button->style()->subElementRect(element, &option, button);
        EXPECT_LE(textWidth, room.width());
        EXPECT_LE(QFontMetrics(button->font()).height(), button->height());
    }
    for (QLabel* label : {Label("Label4"), Label("Label5")}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
    }
    // The widest value texts and the longest channel caption on the chart frame.
    for (const char* text : {"-1000.0", "6375.0", "0xFF"})
        EXPECT_LE(QFontMetrics(Box(0)->font()).horizontalAdvance(text) + 8, Box(0)->width()) << text;
    form.Option1_Click(7);
    EXPECT_LE(QFontMetrics(ChartFrame()->font()).horizontalAdvance(ChartFrame()->title()), ChartFrame()->width());
}

TEST_F(Form1Test, ShowFrameWritesTheDisplayTexts)
{
    BeaconFrame& first = Append();
    first.Value = {3, 3.05, -1000, 6375, 0, 0.25, -2.75, 12, 0, 10, 255};
    first.Path.assign("KT04  -> QX0ZQ ");
    first.RxTime.assign("2017-05-29 12:34:56");
    first.BeaconText.assign(std::string_view("<b>x\xe9\0yz", 7));
    first.ObcSeconds = 0;
    Append();  // a record with nothing in it
    form.FileDone();

    const char* expected[] = {"3", "3.1", "-1000.0", "6375.0", "0.0", "0.3", "-2.8", "12.0", "0x0", "0xA", "0xFF"};
    for (int i = 0; i < kChannelCount; ++i)
        EXPECT_EQ(Box(i)->text(), expected[i]) << "channel " << i;
    EXPECT_EQ(Label("Label1")->text(), "KT04  -> QX0ZQ ");
    EXPECT_EQ(Label("Label6")->text(), "2017-05-29 12:34:56");
    // One character per byte, markup shown as it is, a NUL escaped.
    EXPECT_EQ(Label("Label7")->text(), QString::fromLatin1("<b>x\xe9") + "\\x00y");
    EXPECT_EQ(Label("Label7")->textFormat(), Qt::PlainText);
    EXPECT_EQ(Label("Label3")->text(), QLocale().toString(QDate(2000, 1, 1), QLocale::ShortFormat));

    Navigator()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(Counter(), "#2 / 2");
    const char* empty[] = {"0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0x0", "0x0", "0x0"};
    for (int i = 0; i < kChannelCount; ++i)
        EXPECT_EQ(Box(i)->text(), empty[i]) << "channel " << i;
    EXPECT_TRUE(Label("Label1")->text().isEmpty());
    EXPECT_TRUE(Label("Label6")->text().isEmpty());
}

TEST_F(Form1Test, ControlBytesShowEscapedOnOneLine)
{
    BeaconFrame& frame = Append();
    frame.Path.assign("KT04\r\n->\x7f");
    const std::string_view rxTime("\0" "2026-01-01 10:00\r\n", 19);  // the field's 19 bytes
    frame.RxTime.assign(rxTime);
    frame.BeaconText.assign("AB\nCD\t");
    form.FileDone();

    const QString cr("\\x0d"), lf("\\x0a");
    const struct {
        const char* label;
        QString expected;
    } rows[] = {
        {"Label1", "KT04" + cr + lf + "->\\x7f"},
        {"Label6", "\\x002026-01-01 10:00" + cr + lf},
        {"Label7", "AB" + lf + "CD\\x09"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const QLabel* label = Label(row.label);
        EXPECT_EQ(label->text(), row.expected);
        const QFontMetrics metrics(label->font());
        EXPECT_LT(metrics.boundingRect(QRect(0, 0, 10000, 10000), 0, label->text()).height(), 2 * metrics.height());
    }
    // The chart's label of the row: the time of day, its line end shown too.
    EXPECT_EQ(Control<MsChart>("MSChart1")->rowLabel(1), " 10:00" + cr + lf);
    // The record keeps its bytes, for the exports.
    EXPECT_EQ(frame.RxTime.view(), rxTime);
}

TEST_F(Form1Test, ValueTextsFollowTheLocalesDecimalMark)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Append().Value[1] = 3.05;
    form.FileDone();
    QLocale::setDefault(saved);
    EXPECT_EQ(Box(1)->text(), "3,1");
    EXPECT_EQ(Box(0)->text(), "0");
    EXPECT_EQ(Box(8)->text(), "0x0");
}

TEST_F(Form1Test, ValuesOutsideTheirLimitsShowInRedOrAmber)
{
    LimitTable limits;
    limits[1] = Limits{6.0, 6.5, 14.5, 15.0};
    limits[5] = Limits{-20, -10, 40, 60};
    limits[8] = Limits{0, 0, 128, 255};
    form.setLimits(limits);
    const QColor systemText = QApplication::palette().color(QPalette::Text);
    const QColor red(200, 0, 0);
    const QColor amber(170, 110, 0);

    // Frame 1: battery red, COMM in limits, power info yellow.
    // Frame 2: battery yellow only by its double (it shows as 14.5), COMM red.
    // Frame 3: every value on a limit, so in limits or yellow, never red.
    BeaconFrame& first = Append();
    first.Value[1] = 5.9;
    first.Value[5] = 20;
    first.Value[8] = 200;
    BeaconFrame& second = Append();
    second.Value[1] = 14.54;
    second.Value[5] = -20.5;
    BeaconFrame& third = Append();
    third.Value[1] = 15.0;
    third.Value[5] = 40;
    third.Value[8] = 128;
    form.FileDone();
    Option(1)->click();  // the selected box keeps its light yellow back colour

    const struct {
        int frame;
        QColor battery, comm, power;
    } rows[] = {
        {1, red, systemText, amber},
        {2, amber, red, systemText},
        {3, amber, systemText, systemText},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frame);
        Navigator()->setValue(row.frame);
        EXPECT_EQ(Box(1)->palette().color(QPalette::Text), row.battery);
        EXPECT_EQ(Box(5)->palette().color(QPalette::Text), row.comm);
        EXPECT_EQ(Box(8)->palette().color(QPalette::Text), row.power);
        EXPECT_EQ(Box(1)->palette().color(QPalette::Base), QColor(255, 255, 192));
        EXPECT_EQ(Box(5)->palette().color(QPalette::Base), QColor(255, 255, 255));
        // Channels without limits keep their colours whatever their value.
        EXPECT_EQ(Box(3)->palette().color(QPalette::Text), systemText);
    }
    EXPECT_EQ(Box(1)->text(), "15.0");

    EXPECT_EQ(Box(1)->toolTip(), "red 6.0 .. 15.0, yellow 6.5 .. 14.5");
    EXPECT_EQ(Box(5)->toolTip(), "red -20.0 .. 60.0, yellow -10.0 .. 40.0");
    EXPECT_EQ(Box(8)->toolTip(), "red 0x0 .. 0xFF, yellow 0x0 .. 0x80");
    EXPECT_EQ(Box(3)->toolTip(), "");

    // The chart of a channel with limits has their lines and its red rows.
    const MsChart* chart = Control<MsChart>("MSChart1");
    EXPECT_EQ(chart->drawnLimitLines().size(), 4u);
    EXPECT_TRUE(chart->rowRed(1));
    EXPECT_FALSE(chart->rowRed(2));
    Option(3)->click();
    EXPECT_TRUE(chart->drawnLimitLines().empty());
    EXPECT_FALSE(chart->rowRed(1));

    // Emptied boxes lose the colour of the frame they showed.
    Navigator()->setValue(1);
    form.clearValues();
    EXPECT_EQ(Box(1)->palette().color(QPalette::Text), QColor(Qt::black));
}

TEST_F(Form1Test, WithoutLimitsTheBoxesKeepTheirColours)
{
    Append(1e9);
    form.FileDone();
    for (int i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Box(i)->palette().color(QPalette::Text),
                  i == 1 ? QColor(Qt::black) : QApplication::palette().color(QPalette::Text));
        EXPECT_EQ(Box(i)->toolTip(), "");
    }
}

TEST_F(Form1Test, CounterAndNavigatorFollowTheStore)
{
    NewBatch(1);
    EXPECT_EQ(Counter(), "#1 / 1");
    EXPECT_EQ(Box(3)->text(), "1.0");
    EXPECT_TRUE(Navigator()->isEnabled());

    NewBatch(8);
    EXPECT_EQ(Navigator()->maximum(), 8);
    Navigator()->setValue(7);
    EXPECT_EQ(Counter(), "#7 / 8");
    EXPECT_EQ(Box(3)->text(), "7.0");

    // Fewer frames than the position: the position falls to the new count.
    NewBatch(5);
    EXPECT_EQ(Navigator()->value(), 5);
    EXPECT_EQ(Navigator()->maximum(), 5);
    EXPECT_EQ(Counter(), "#5 / 5");
    EXPECT_EQ(Box(3)->text(), "5.0");

    // No beacon at all: nothing of the earlier batch stays on show.
    NewBatch(0);
    EXPECT_TRUE(Counter().isEmpty());
    for (int i = 0; i < kChannelCount; ++i)
        EXPECT_TRUE(Box(i)->text().isEmpty()) << "channel " << i;
    for (const QLabel* label : {Label("Label1"), Label("Label3"), Label("Label6"), Label("Label7")})
        EXPECT_TRUE(label->text().isEmpty()) << label->objectName().toStdString();
    EXPECT_EQ(Navigator()->minimum(), 1);
    EXPECT_EQ(Navigator()->maximum(), 1);
    EXPECT_EQ(Navigator()->value(), 1);
    EXPECT_FALSE(Navigator()->isEnabled());

    NewBatch(3);
    EXPECT_EQ(Counter(), "#1 / 3");
    EXPECT_EQ(Box(3)->text(), "1.0");
}

// The store holds far more than a thousand records: a seven-digit counter
// stays whole, right-aligned.
TEST_F(Form1Test, ACounterOfOneMillionTwoHundredThousandFits)
{
    for (int n = 0; n < 1200000; ++n)
        store.Frames.append();
    form.HScroll1_Change();
    auto* counter = Control<QLineEdit>("Text2");
    EXPECT_EQ(counter->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    // QLineEdit keeps two pixels clear on either side of its text.
    const int room = counter->contentsRect().width() - 4;
    EXPECT_EQ(Counter(), "#1 / 1200000");
    EXPECT_LE(counter->fontMetrics().horizontalAdvance(Counter()), room);
    Navigator()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(Counter(), "#1200000 / 1200000");
    EXPECT_LE(counter->fontMetrics().horizontalAdvance(Counter()), room);
}

TEST_F(Form1Test, ADraggedThumbCountsOnlyWhenReleased)
{
    NewBatch(8);
    Navigator()->setSliderDown(true);
    Navigator()->setSliderPosition(6);
    EXPECT_EQ(Counter(), "#1 / 8");
    Navigator()->setSliderDown(false);
    EXPECT_EQ(Counter(), "#6 / 8");
    EXPECT_EQ(Box(3)->text(), "6.0");
}

TEST_F(Form1Test, ChoosingAChannelNamesItAndMarksItsBox)
{
    const struct {
        int channel;
        const char* caption;
    } rows[] = {{0, "Mode"}, {1, "Batt Voltage (V)"}, {2, "Batt Current (mA)"}, {8, "Power Info"}, {10, "Services running"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.channel);
        form.Option1_Click(row.channel);
        EXPECT_EQ(form.selectedChannel(), row.channel);
        EXPECT_EQ(ChartFrame()->title(), row.caption);
        for (int i = 0; i < kChannelCount; ++i)
            EXPECT_EQ(Box(i)->palette().color(QPalette::Base),
                      i == row.channel ? QColor(255, 255, 192) : QColor(255, 255, 255))
                << "box " << i;
    }
}

TEST_F(Form1Test, AClickedOptionUnticksTheOthersAndFileDoneTicksChannelThree)
{
    AppendFrames(2);
    Option(5)->click();
    EXPECT_TRUE(Option(5)->isChecked());
    EXPECT_EQ(form.selectedChannel(), 5);
    EXPECT_EQ(ChartFrame()->title(), "COMM Temperature (C)");

    // The handler itself unticks the others and leaves the chosen one as it is.
    form.Option1_Click(1);
    for (int i = 0; i < kChannelCount; ++i)
        EXPECT_FALSE(Option(i)->isChecked()) << i;

    form.FileDone();
    for (int i = 0; i < kChannelCount; ++i)
        EXPECT_EQ(Option(i)->isChecked(), i == 3) << i;
    EXPECT_EQ(ChartFrame()->title(), "3V3 Bus Current (mA)");
    EXPECT_EQ(form.selectedChannel(), 3);

    // The chart style leaves the choice and the view alone.
    Control<QCheckBox>("Check1")->click();
    EXPECT_EQ(ChartFrame()->title(), "3V3 Bus Current (mA)");
    EXPECT_EQ(form.selectedChannel(), 3);
    EXPECT_EQ(Box(3)->palette().color(QPalette::Base), QColor(255, 255, 192));
}

TEST_F(Form1Test, TheChartFollowsTheChannelAndTheStyle)
{
    for (int n = 1; n <= 3; ++n)
        Append(n).Value[3] = 25.0 * n;
    form.FileDone();
    MsChart* chart = Control<MsChart>("MSChart1");
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->toolTip(), "graphical value");
    EXPECT_EQ(chart->rowCount(), 3);
    EXPECT_EQ(chart->rowValue(3), 75.0);
    EXPECT_EQ(chart->chartType(), MsChart::ChartType::Bar2d);

    Control<QCheckBox>("Check1")->click();
    EXPECT_EQ(chart->chartType(), MsChart::ChartType::Line2d);
    EXPECT_EQ(chart->lineWidth(), 30.0f);

    Option(1)->click();
    EXPECT_EQ(chart->rowValue(1), 1.0);  // channel 1 of record 1, no longer its 25 mA
    EXPECT_EQ(chart->chartType(), MsChart::ChartType::Line2d);
}

TEST_F(Form1Test, MenusAndTheButtonEmitTheirCommands)
{
    // The two one-letter controls say what they do.
    EXPECT_EQ(control<QPushButton>("Command1")->toolTip(), "Save a screenshot of the window");
    EXPECT_EQ(control<QCheckBox>("Check1")->toolTip(), "Bars (ticked) or a line");
    const struct {
        const char* name;
        void (Form1::*signal)();
    } rows[] = {
        {"MenuFileOpen", &Form1::openRequested},    {"MenuFileExit", &Form1::exitRequested},
        {"WriteCSVFile", &Form1::writeCsvRequested}, {"WriteTLMFile", &Form1::writeTlmRequested},
        {"MnuInfo", &Form1::infoRequested},          {"MenuFileConnect", &Form1::connectRequested},
        {"MenuFileDisconnect", &Form1::disconnectRequested},
    };
    form.setDisconnectEnabled(true);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int emitted = 0;
        const auto connection = QObject::connect(&form, row.signal, [&] { ++emitted; });
        Control<QAction>(row.name)->trigger();
        QObject::disconnect(connection);
        EXPECT_EQ(emitted, 1);
    }
    int shots = 0;
    QObject::connect(&form, &Form1::screenshotRequested, [&] { ++shots; });
    Control<QPushButton>("Command1")->click();
    EXPECT_EQ(shots, 1);
}

// The keys reach the menus as on any desktop program, the window being active.
TEST_F(Form1Test, ShortcutsAndF10ReachTheMenus)
{
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    int opens = 0;
    int exits = 0;
    QObject::connect(&form, &Form1::openRequested, [&] { ++opens; });
    QObject::connect(&form, &Form1::exitRequested, [&] { ++exits; });

    QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(opens, 1);
    QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(exits, 1);

    QMenu* file = Control<QMenu>("MnuFile");
    QTest::keyClick(&form, Qt::Key_F10);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    EXPECT_TRUE(file->isVisible());
    // Down to the first item, Return: Open Kissfile.
    QTest::keyClick(file, Qt::Key_Down);
    QTest::keyClick(file, Qt::Key_Return);
    EXPECT_EQ(opens, 2);
    EXPECT_FALSE(file->isVisible());
}

// Clicked, the navigator takes the keys; every step shows its frame, and the
// chosen channel stays.
TEST_F(Form1Test, NavigatorAnswersTheKeysAfterAClick)
{
    NewBatch(30);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QScrollBar* navigator = Navigator();
    navigator->setValue(4);
    Option(3)->setFocus();
    // The right arrow button, at the bar's right end.
    QTest::mouseClick(navigator, Qt::LeftButton, {}, QPoint(navigator->width() - 4, navigator->height() / 2));
    ASSERT_EQ(Counter(), "#5 / 30");
    ASSERT_EQ(QApplication::focusWidget(), navigator);

    const struct {
        Qt::Key key;
        int frame;
    } rows[] = {
        {Qt::Key_Right, 6}, {Qt::Key_Left, 5},  {Qt::Key_Down, 6},  {Qt::Key_Up, 5},
        {Qt::Key_PageDown, 15}, {Qt::Key_PageDown, 25}, {Qt::Key_PageDown, 30}, {Qt::Key_PageUp, 20},
        {Qt::Key_End, 30}, {Qt::Key_Right, 30}, {Qt::Key_Home, 1}, {Qt::Key_PageUp, 1}, {Qt::Key_Left, 1},
    };
    int step = 0;
    for (const auto& row : rows) {
        // A key may come twice: the step tells which time.
        SCOPED_TRACE(std::to_string(++step) + ": " + QKeySequence(row.key).toString().toStdString());
        QTest::keyClick(QApplication::focusWidget(), row.key);
        EXPECT_EQ(Counter(), QString("#%1 / 30").arg(row.frame));
        EXPECT_EQ(Box(3)->text(), QString("%1.0").arg(row.frame));
        EXPECT_EQ(QApplication::focusWidget(), navigator);
        EXPECT_EQ(form.selectedChannel(), 3);
        EXPECT_TRUE(Option(3)->isChecked());
    }
    // A click in the trough, right of the thumb, stays one step.
    navigator->setValue(5);
    QTest::mouseClick(navigator, Qt::LeftButton, {}, QPoint(navigator->width() * 3 / 4, navigator->height() / 2));
    EXPECT_EQ(Counter(), "#6 / 30");

    // Tab reaches it too.
    Option(3)->setFocus();
    for (int i = 0; i < 40 && QApplication::focusWidget() != navigator; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), navigator);
}

// The status line is as wide as the window lets it be: a live session's
// states all show, the record log by its file name, the whole text in the tooltip.
TEST_F(Form1Test, StatusLineShowsEachStateThatFitsWithPathsShortened)
{
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* line = Control<QLineEdit>("Text4");
    const QFontMetrics metrics(line->font());
    const int room = line->contentsRect().width() - 4;
    const QString log = "/home/station-operator/Documents/passes/nixa-20261213-134314.kss";
    const struct {
        const char* name;
        QStringList states;
        QString shown;
    } rows[] = {
        {"fits as it is", {"/tmp/pass.kss has been written"}, "/tmp/pass.kss has been written"},
        {"the path shortened, every state in full",
         {"recording to " + log, "connected to 127.0.0.1:8001"},
         "recording to nixa-20261213-134314.kss; connected to 127.0.0.1:8001"},
        {"states that do not fit are left out, the rest whole",
         {"recording to " + log, "connection to 127.0.0.1:8001 lost: Connection refused; retrying in 16 s",
          "forwarded 12345, waiting 678 (https://telemetry.example.org/api unreachable, retrying in 30 s)",
          "archive cannot be reached"},
         "recording to nixa-20261213-134314.kss; archive cannot be reached …"},
        {"one state too long for the line: its start",
         {"connection to 127.0.0.1:8001 lost: Connection refused; retrying in 16 s, and a very long reason beside"},
         {}},  // as much of its start as fits, then "…"
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        form.setStatus(row.states);
        const QString whole = row.states.join("; ");
        EXPECT_EQ(status(), whole);
        if (!row.shown.isEmpty()) {
            EXPECT_EQ(line->text().toStdString(), row.shown.toStdString());
        } else {
            EXPECT_TRUE(line->text().endsWith(" …"));
            EXPECT_TRUE(whole.startsWith(line->text().chopped(2))) << line->text().toStdString();
            EXPECT_GT(line->text().size(), 40);
        }
        EXPECT_LE(metrics.horizontalAdvance(line->text()), room);
        EXPECT_EQ(line->toolTip(), row.shown == whole ? QString() : whole);
    }
    // Details given for the tooltip come after the whole text.
    form.setStatusToolTip("https://telemetry.example.org/api unreachable: HTTP 500");
    EXPECT_EQ(line->toolTip(), rows[3].states.join("; ") + "\nhttps://telemetry.example.org/api unreachable: HTTP 500");
}

TEST_F(Form1Test, StatusButtonAndTheFrameShown)
{
    form.setStatus("first");
    form.setStatus("second");
    EXPECT_EQ(status(), "second");
    form.setScreenshotButtonVisible(false);
    EXPECT_TRUE(Control<QPushButton>("Command1")->isHidden());
    form.setScreenshotButtonVisible(true);
    EXPECT_FALSE(Control<QPushButton>("Command1")->isHidden());

    EXPECT_EQ(form.shownFrame(), 0);
    NewBatch(3);
    EXPECT_EQ(form.shownFrame(), 1);
    Navigator()->setValue(3);
    EXPECT_EQ(form.shownFrame(), 3);

    // Open Kissfile empties the value boxes before its dialog: no record is shown.
    form.clearValues();
    EXPECT_EQ(form.shownFrame(), 0);
    for (int i = 0; i < kChannelCount; ++i)
        EXPECT_TRUE(Box(i)->text().isEmpty()) << "channel " << i;
    EXPECT_FALSE(Label("Label3")->text().isEmpty());  // the rest of the view stays

    NewBatch(0);
    EXPECT_EQ(form.shownFrame(), 0);
}

TEST_F(Form1Test, RecordsAppendedBringCounterNavigatorAndChartUpToDate)
{
    NewBatch(2);
    Option(5)->click();
    AppendFrames(3);  // as records arriving one by one would
    form.RecordsAppended();

    EXPECT_EQ(Counter(), "#1 / 5");
    EXPECT_EQ(Navigator()->maximum(), 5);
    EXPECT_EQ(form.selectedChannel(), 5);
    EXPECT_EQ(ChartFrame()->title(), "COMM Temperature (C)");
    const MsChart* chart = Control<MsChart>("MSChart1");
    EXPECT_EQ(chart->rowCount(), 5);
    EXPECT_EQ(chart->rowValue(5), 3.0);

    // Into an empty store: the first record comes on show.
    NewBatch(0);
    AppendFrames(1);
    form.RecordsAppended();
    EXPECT_EQ(Counter(), "#1 / 1");
    EXPECT_EQ(Box(5)->text(), "1.0");
    EXPECT_TRUE(Navigator()->isEnabled());
}

TEST_F(Form1Test, RecordsAppendedFollowTheNewestOnlyFromTheLastRecord)
{
    NewBatch(0);
    // Into the empty store several at once: the newest comes on show.
    AppendFrames(3);
    form.RecordsAppended();
    EXPECT_EQ(Counter(), "#3 / 3");
    EXPECT_EQ(form.shownFrame(), 3);
    // Standing on the last record: on to the newest.
    AppendFrames(2);
    form.RecordsAppended();
    EXPECT_EQ(Counter(), "#5 / 5");
    EXPECT_EQ(Box(1)->text(), "2.0");
    // Put elsewhere by the user: it stays, and the counter still grows.
    Navigator()->setValue(2);
    AppendFrames(1);
    form.RecordsAppended();
    EXPECT_EQ(Counter(), "#2 / 6");
    EXPECT_EQ(form.shownFrame(), 2);
    // Back on the last record: it follows again.
    Navigator()->setValue(6);
    AppendFrames(1);
    form.RecordsAppended();
    EXPECT_EQ(Counter(), "#7 / 7");
    EXPECT_EQ(form.shownFrame(), 7);
    EXPECT_EQ(Control<MsChart>("MSChart1")->rowCount(), 7);
}

// A dark desktop theme: light text on dark backgrounds everywhere it is not overridden.
QPalette DarkTheme()
{
    QPalette dark(QColor(45, 45, 45));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    dark.setColor(QPalette::ToolTipBase, QColor(30, 30, 30));
    dark.setColor(QPalette::ToolTipText, Qt::white);
    return dark;
}

TEST(Form1Look, ADarkDesktopThemeLeavesTheWindowItsLightLook)
{
    struct Pictures {
        QImage window, fileMenu, tlmMenu;
        std::vector<std::string> unreadable;  // controls whose text colour is near their back colour
    };
    const auto look = [] {
        BeaconStore store;
        Form1 form(store);
        form.ResetChannels();
        BeaconFrame& frame = store.Frames.append();
        frame.Value = {3, 3.05, -1000, 6375, 0, 0.25, -2.75, 12, 0, 10, 255};
        frame.Path.assign("KT04  -> QX0ZQ ");
        frame.RxTime.assign("2017-05-29 12:34:56");
        form.FileDone();
        form.setStatus("status");
        form.show();
        QCoreApplication::processEvents();
        Pictures pictures;
        for (const QWidget* widget : form.findChildren<QWidget*>()) {
            const QPalette& palette = widget->palette();
            const int contrast = std::abs(palette.color(widget->foregroundRole()).lightness() -
                                          palette.color(widget->backgroundRole()).lightness());
            if (widget->isVisible() && contrast < 100)
                pictures.unreadable.push_back(widget->objectName().toStdString());
        }
        pictures.window = form.grab().toImage();
        for (const auto& [name, picture] : {std::pair{"MnuFile", &pictures.fileMenu}, std::pair{"MnuSettings", &pictures.tlmMenu}}) {
            QMenu* menu = test::Control<QMenu>(form, name);
            menu->adjustSize();
            *picture = menu->grab().toImage();
        }
        return pictures;
    };

    const QPalette saved = QApplication::palette();
    const Pictures light = look();
    QApplication::setPalette(DarkTheme());
    const Pictures dark = look();
    QApplication::setPalette(saved);

    EXPECT_EQ(dark.unreadable, std::vector<std::string>{});
    EXPECT_EQ(light.unreadable, std::vector<std::string>{});
    EXPECT_TRUE(dark.window == light.window);
    EXPECT_TRUE(dark.fileMenu == light.fileMenu);
    EXPECT_TRUE(dark.tlmMenu == light.tlmMenu);
    // And light it is: the grey of the window, not the theme's.
    EXPECT_EQ(dark.window.pixelColor(dark.window.width() - 2, dark.window.height() - 2).lightness(),
              kBackColour.lightness());
}

}  // namespace
}  // namespace nixa
