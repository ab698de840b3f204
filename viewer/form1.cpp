#include "viewer/form1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QCheckBox>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QShortcut>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include "decoder/locale_texts.h"
#include "decoder/value_text.h"
#include "viewer/draw_chart.h"
#include "viewer/frame_box.h"
#include "viewer/ms_chart.h"
#include "viewer/status_text.h"
#include "viewer/window_look.h"

namespace nixa {

namespace {

// Place of one control in twips: left and top within its parent ("Form1" is the
// client area, the central widget "ClientArea"), then width and height.
struct ControlPlace {
    std::string_view name;
    std::string_view parent;
    int left;
    int top;
    int width;
    int height;
};

// Twips, as the window was drawn; parents are "Form1" (the client area) or a frame.
constexpr ControlPlace kLayout[] = {
    {"Frame2", "Form1", 120, 120, 10095, 1335},
    {"Option1_0", "Frame2", 120, 240, 1815, 255},
    {"Text1_0", "Frame2", 2040, 240, 735, 285},
    {"Label2_0", "Frame2", 2880, 240, 375, 255},
    {"Option1_1", "Frame2", 3480, 240, 1815, 255},
    {"Text1_1", "Frame2", 5400, 240, 735, 285},
    {"Label2_1", "Frame2", 6240, 240, 375, 255},
    {"Option1_2", "Frame2", 6840, 240, 1815, 255},
    {"Text1_2", "Frame2", 8760, 240, 735, 285},
    {"Label2_2", "Frame2", 9600, 240, 375, 255},
    {"Option1_3", "Frame2", 120, 480, 1815, 255},
    {"Text1_3", "Frame2", 2040, 480, 735, 285},
    {"Label2_3", "Frame2", 2880, 480, 375, 255},
    {"Option1_4", "Frame2", 3480, 480, 1815, 255},
    {"Text1_4", "Frame2", 5400, 480, 735, 285},
    {"Label2_4", "Frame2", 6240, 480, 375, 255},
    {"Option1_5", "Frame2", 6840, 480, 1815, 255},
    {"Text1_5", "Frame2", 8760, 480, 735, 285},
    {"Label2_5", "Frame2", 9600, 480, 375, 255},
    {"Option1_6", "Frame2", 120, 720, 1815, 255},
    {"Text1_6", "Frame2", 2040, 720, 735, 285},
    {"Label2_6", "Frame2", 2880, 720, 375, 255},
    {"Option1_7", "Frame2", 3480, 720, 1815, 255},
    {"Text1_7", "Frame2", 5400, 720, 735, 285},
    {"Label2_7", "Frame2", 6240, 720, 375, 255},
    {"Option1_8", "Frame2", 120, 960, 1815, 255},
    {"Text1_8", "Frame2", 2040, 960, 735, 285},
    {"Option1_9", "Frame2", 3480, 960, 1815, 255},
    {"Text1_9", "Frame2", 5400, 960, 735, 285},
    {"Option1_10", "Frame2", 6840, 960, 1815, 255},
    {"Text1_10", "Frame2", 8760, 960, 735, 285},
    {"Label1", "Form1", 120, 1560, 1815, 255},
    {"Label7", "Form1", 2160, 1560, 1575, 255},
    {"Label4", "Form1", 3840, 1560, 975, 255},
    {"Label3", "Form1", 5040, 1560, 1815, 255},
    {"Label5", "Form1", 7200, 1560, 975, 255},
    {"Label6", "Form1", 8400, 1560, 1815, 255},
    {"Frame1", "Form1", 120, 1920, 10095, 4095},
    {"MSChart1", "Frame1", 120, 240, 9855, 3735},
    {"Check1", "Frame1", 9600, 3840, 375, 255},
    {"Command1", "Form1", 120, 6120, 495, 315},
    // The counter reads "#1200000 / 1200000" in full: it takes the status line's right end.
    {"Text4", "Form1", 720, 6120, 6330, 285},
    {"Text2", "Form1", 7155, 6120, 1620, 285},
    {"HScroll1", "Form1", 8880, 6120, 1335, 375},
};

constexpr int kClientWidth = 10290;
constexpr int kClientHeight = 6570;
// QLineEdit keeps this many pixels free left and right of its text.
constexpr int kLineEditMargin = 2;

const QColor kWhite(255, 255, 255);
const QColor kLightYellow(255, 255, 192);
const QColor kGreyText(128, 128, 128);
const QColor kPathBlue(0, 0, 192);

QLabel* MakeLabel(const char* name, bool bold, const QColor& text = Qt::black)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    // Beacon bytes may look like markup; they are shown as they are.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PaintControl(label, kBackColour, text, DialogFont(8.25, bold));
    return label;
}

QLineEdit* MakeTextBox(const QString& name, const QColor& text, bool framed)
{
    auto* box = new QLineEdit;
    box->setObjectName(name);
    box->setReadOnly(true);
    box->setFrame(framed);
    PaintControl(box, kBackColour, text, DialogFont(8.25));
    return box;
}

// An exclusive option button refuses to be unticked while it is the ticked one.
void Untick(QAbstractButton* button)
{
    if (!button->isChecked())
        return;
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
}

// The frame navigator takes the focus by click and by Tab, and answers the
// keys as a scroll bar over a list does: Left and Up one frame back, Right and
// Down one on, PageUp and PageDown a page of kPageFrames, Home and End the first
// and the last frame. Each change comes as valueChanged, exactly as after a
// click. A click in the trough steps one frame: the page step stays 1.
class FrameNavigator : public QScrollBar {
    static constexpr int kPageFrames = 10;

public:
    FrameNavigator() : QScrollBar(Qt::Horizontal) { setFocusPolicy(Qt::StrongFocus); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        static constexpr struct {
            int key;
            SliderAction action;
        } kKeys[] = {
            {Qt::Key_Left, SliderSingleStepSub}, {Qt::Key_Up, SliderSingleStepSub},
            {Qt::Key_Right, SliderSingleStepAdd}, {Qt::Key_Down, SliderSingleStepAdd},
            {Qt::Key_Home, SliderToMinimum},      {Qt::Key_End, SliderToMaximum},
        };
        if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
            setValue(value() + (event->key() == Qt::Key_PageUp ? -kPageFrames : kPageFrames));
            event->accept();
            return;
        }
        for (const auto& key : kKeys) {
            if (event->key() == key.key) {
                triggerAction(key.action);
                event->accept();
                return;
            }
        }
        QScrollBar::keyPressEvent(event);
    }

    // The style draws no focus on a scroll bar; the user must see where the
    // keys go, after a click as after Tab.
    void paintEvent(QPaintEvent* event) override
    {
        QScrollBar::paintEvent(event);
        if (!hasFocus())
            return;
        QStylePainter painter(this);
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.state |= QStyle::State_KeyboardFocusChange;
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
};

void SetBoxColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    if (palette.color(role) == colour)
        return;
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

void SetBackColour(QWidget* widget, const QColor& colour) { SetBoxColour(widget, QPalette::Base, colour); }

// A menu item that carries its object name and raises its signal of the window.
template <class Menu>
QAction* NamedAction(Menu* menu, const char* caption, const char* name, Form1* form, void (Form1::*signal)())
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    QObject::connect(action, &QAction::triggered, form, signal);
    return action;
}

QMenu* NamedMenu(QMenuBar* bar, const char* caption, const char* name)
{
    QMenu* menu = bar->addMenu(caption);
    menu->setObjectName(name);
    return menu;
}

}  // namespace

QString Form1::ArrayName(std::string_view array, int index)
{
    return BytesToDisplay(array) + u'_' + QString::number(index);
}

Form1::Form1(const BeaconStore& store, QWidget* parent) : QMainWindow(parent), m_store(store)
{
    setObjectName("Form1");
    setWindowTitle("NIXA (KT04) Telemetry Beacon Decoder (QX0ZQ)   ");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // Backgrounds are set by hand: the text colours must be the window's own as well.
    setPalette(LightPalette());

    m_clientArea = new QWidget;
    m_clientArea->setObjectName("ClientArea");
    m_clientArea->setFixedSize(kClientWidth / kTwipsPerPixel, kClientHeight / kTwipsPerPixel);
    m_clientArea->setAutoFillBackground(true);
    setCentralWidget(m_clientArea);

    buildMenus();
    buildControls();

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    setFixedSize(size());
    CentreOnScreen(this);
}

void Form1::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MenuBar");
    bar->setFont(DialogFont(8.25));

    MnuFile = NamedMenu(bar, "File", "MnuFile");
    MenuFileOpen = NamedAction(MnuFile, "Open Kissfile", "MenuFileOpen", this, &Form1::openRequested);
    MenuFileOpenArchive =
        NamedAction(MnuFile, "Open Archive...", "MenuFileOpenArchive", this, &Form1::openArchiveRequested);
    MenuFileConnect =
        NamedAction(MnuFile, "Connect to KISS server...", "MenuFileConnect", this, &Form1::connectRequested);
    MenuFileDisconnect = NamedAction(MnuFile, "Disconnect", "MenuFileDisconnect", this, &Form1::disconnectRequested);
    MenuFileDisconnect->setEnabled(false);
    MnuFile->addSeparator();
    MenuFileExit = NamedAction(MnuFile, "Exit", "MenuFileExit", this, &Form1::exitRequested);

    MnuSettings = NamedMenu(bar, "TLM File", "MnuSettings");
    WriteCSVFile = NamedAction(MnuSettings, "Write CSV File", "WriteCSVFile", this, &Form1::writeCsvRequested);
    WriteTLMFile = NamedAction(MnuSettings, "Write TLM File", "WriteTLMFile", this, &Form1::writeTlmRequested);

    MnuView = NamedMenu(bar, "View", "MnuView");
    MenuViewTrend = NamedAction(MnuView, "Trend...", "MenuViewTrend", this, &Form1::trendRequested);
    MenuViewTrend->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));

    // A menu-bar entry of its own that opens no menu.
    MnuInfo = NamedAction(bar, "Info", "MnuInfo", this, &Form1::infoRequested);

    for (QMenu* menu : {MnuFile, MnuSettings, MnuView}) {
        menu->setFont(DialogFont(8.25));
        // A popup is a window of its own and inherits nothing from this one.
        menu->setPalette(LightPalette());
    }

    // The desktop's usual keys; the captions stay without mnemonic letters.
    MenuFileOpen->setShortcuts(QKeySequence::Open);
    MenuFileExit->setShortcuts(QKeySequence::Quit);
    if (MenuFileExit->shortcuts().isEmpty())  // a desktop that closes with Alt+F4 alone
        MenuFileExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] { menuBar()->setActiveAction(MnuFile->menuAction()); });
}

void Form1::buildControls()
{
    // The system's text colour of the window's own light look.
    const QColor systemText = palette().color(QPalette::Text);
    QHash<QString, QWidget*> controls;
    controls.insert("Form1", m_clientArea);
    buildChannels(controls, systemText);
    buildLabels(controls);
    buildChart(controls, systemText);
    buildNavigation(controls, systemText);
    placeControls(controls);
}

void Form1::buildChannels(QHash<QString, QWidget*>& controls, const QColor& systemText)
{
    Frame2 = new FrameBox("Beacon");
    Frame2->setObjectName("Frame2");
    PaintControl(Frame2, kBackColour, kGreyText, DialogFont(8.25, true));
    controls.insert("Frame2", Frame2);

    for (int i = 0; i < kChannelCount; ++i) {
        Option1[i] = new QRadioButton;
        Option1[i]->setObjectName(ArrayName("Option1", i));
        PaintControl(Option1[i], kBackColour, systemText, DialogFont(8.25));
        connect(Option1[i], &QRadioButton::clicked, this, [this, i] { Option1_Click(i); });
        controls.insert(Option1[i]->objectName(), Option1[i]);

        m_valueText[i] = i == 1 ? QColor(Qt::black) : systemText;
        Text1[i] = MakeTextBox(ArrayName("Text1", i), m_valueText[i], true);
        controls.insert(Text1[i]->objectName(), Text1[i]);

        if (kChannels[i].hasUnitLabel) {
            Label2[i] = new QLabel;
            Label2[i]->setObjectName(ArrayName("Label2", i));
            Label2[i]->setTextFormat(Qt::PlainText);
            PaintControl(Label2[i], kBackColour, systemText, DialogFont(8.25));
            controls.insert(Label2[i]->objectName(), Label2[i]);
        }
    }
}

void Form1::buildLabels(QHash<QString, QWidget*>& controls)
{
    Label1 = MakeLabel("Label1", true, kPathBlue);
    Label7 = MakeLabel("Label7", false);
    Label4 = MakeLabel("Label4", false);
    Label4->setText("OBC Time");
    Label3 = MakeLabel("Label3", true);
    Label5 = MakeLabel("Label5", false);
    Label5->setText("RX Time");
    Label6 = MakeLabel("Label6", true);
    for (QLabel* label : {Label1, Label7, Label4, Label3, Label5, Label6})
        controls.insert(label->objectName(), label);
}

void Form1::buildChart(QHash<QString, QWidget*>& controls, const QColor& systemText)
{
    Frame1 = new FrameBox;
    Frame1->setObjectName("Frame1");
    PaintControl(Frame1, kBackColour, systemText, DialogFont(9.75, true));
    controls.insert("Frame1", Frame1);

    MSChart1 = new MsChart;
    MSChart1->setObjectName("MSChart1");
    controls.insert("MSChart1", MSChart1);

    Check1 = new QCheckBox("B");
    Check1->setObjectName("Check1");
    Check1->setChecked(true);
    Check1->setToolTip(QStringLiteral("Bars (ticked) or a line"));
    auto* tight = new TightLabelStyle;
    tight->setParent(Check1);
    Check1->setStyle(tight);
    PaintControl(Check1, kBackColour, systemText, DialogFont(8.25));
    connect(Check1, &QCheckBox::clicked, this, &Form1::Check1_Click);
    controls.insert("Check1", Check1);
}

void Form1::buildNavigation(QHash<QString, QWidget*>& controls, const QColor& systemText)
{
    // The button and the scroll bar keep the system's colours.
    Command1 = new QPushButton("S");
    Command1->setObjectName("Command1");
    Command1->setFont(DialogFont(8.25));
    Command1->setToolTip(QStringLiteral("Save a screenshot of the window"));
    connect(Command1, &QPushButton::clicked, this, &Form1::screenshotRequested);
    controls.insert("Command1", Command1);

    Text4 = MakeTextBox("Text4", kGreyText, false);
    Text2 = MakeTextBox("Text2", systemText, false);
    Text2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls.insert("Text4", Text4);
    controls.insert("Text2", Text2);

    HScroll1 = new FrameNavigator;
    HScroll1->setObjectName("HScroll1");
    HScroll1->setRange(1, 1);
    HScroll1->setValue(1);
    HScroll1->setSingleStep(1);
    // A click in the trough steps one frame; PageUp and PageDown take ten.
    HScroll1->setPageStep(1);
    // Dragging the thumb reports nothing until it is released.
    HScroll1->setTracking(false);
    HScroll1->setEnabled(false);
    connect(HScroll1, &QScrollBar::valueChanged, this, &Form1::HScroll1_Change);
    controls.insert("HScroll1", HScroll1);
}

void Form1::placeControls(const QHash<QString, QWidget*>& controls)
{
    for (const ControlPlace& place : kLayout) {
        QWidget* control = controls.value(BytesToDisplay(place.name));
        QWidget* parent = controls.value(BytesToDisplay(place.parent));
        if (!control || !parent)
            continue;
        control->setParent(parent);
        control->setGeometry(TwipsToPixels(place.left, place.top, place.width, place.height));
    }
    // It lies over the chart's lower right corner and must stay clickable.
    Check1->raise();
}

void Form1::ResetChannels()
{
    m_shownFrame = 0;  // whatever the grid still shows is no record of the store now
    for (int i = 0; i < kChannelCount; ++i) {
        Option1[i]->setText(BytesToDisplay(kChannels[i].caption));
        if (Label2[i])
            Label2[i]->setText(BytesToDisplay(kChannels[i].unit));
    }
    emit recordsChanged();
}

void Form1::setLimits(const LimitTable& limits)
{
    m_limits = limits;
    const char mark = DecimalMark(QLocale());
    for (int i = 0; i < kChannelCount; ++i) {
        const std::optional<Limits>& channel = m_limits[i];
        Text1[i]->setToolTip(channel ? BytesToDisplay(LimitsText(i, *channel, mark)) : QString());
    }
    if (m_shownFrame > 0)
        ShowFrame();
}

void Form1::clearValues()
{
    for (int i = 0; i < kChannelCount; ++i) {
        Text1[i]->clear();
        SetBoxColour(Text1[i], QPalette::Text, m_valueText[i]);
    }
    m_shownFrame = 0;
}

void Form1::showValue(int channel, const BeaconFrame& frame, char decimalMark)
{
    const double value = frame.Value[channel];
    QColor text = m_valueText[channel];
    switch (StateOf(m_limits, channel, value)) {
    case LimitState::Red:
        text = kLimitRed;
        break;
    case LimitState::Yellow:
        text = kLimitAmber;
        break;
    case LimitState::InLimits:
        break;
    }
    // Only the text colour: the back colour stays the selection's.
    SetBoxColour(Text1[channel], QPalette::Text, text);
    Text1[channel]->setText(BytesToDisplay(DisplayText(channel, value, decimalMark)));
}

void Form1::clearFrameView()
{
    clearValues();
    for (QLabel* label : {Label1, Label3, Label6, Label7})
        label->clear();
}

void Form1::ShowFrame()
{
    const int p = HScroll1->value();
    // Records beyond the count belong to an earlier batch and are never shown as current.
    if (p < 1 || p > m_store.FrameCount()) {
        clearFrameView();
        return;
    }
    const BeaconFrame& frame = m_store.Frame(p);
    m_shownFrame = p;
    const QLocale locale;
    const char mark = DecimalMark(locale);
    for (int i = 0; i < kChannelCount; ++i)
        showValue(i, frame, mark);
    // One line each, whatever bytes the log holds.
    Label1->setText(OneLineDisplay(frame.Path.view()));
    Label3->setText(ObcTimeText(frame, locale));
    Label6->setText(OneLineDisplay(frame.RxTime.view()));
    Label7->setText(OneLineDisplay(frame.BeaconText.view()));
}

void Form1::HScroll1_Change()
{
    const int count = m_store.FrameCount();
    if (count < 1) {
        // Qt would pull the minimum down to a maximum of 0; the bar rests at 1 instead.
        HScroll1->setRange(1, 1);
        HScroll1->setEnabled(false);
        Text2->clear();
        ShowFrame();
        return;
    }
    HScroll1->setEnabled(true);
    // May move the position down to the count and run this handler once more inside itself.
    HScroll1->setMaximum(count);
    const int p = HScroll1->value();
    if (p > count)
        return;
    Text2->setText(u'#' + QString::number(p) + QStringLiteral(" / ") + QString::number(count));
    ShowFrame();
}

void Form1::Option1_Click(int Index)
{
    if (Index < 0 || Index >= kChannelCount)
        return;
    m_selectedChannel = Index;

    const QLabel* unit = Label2[Index];
    if (unit && !unit->text().isEmpty())
        Frame1->setTitle(Option1[Index]->text() + QStringLiteral(" (") + unit->text() + u')');
    else
        Frame1->setTitle(Option1[Index]->text());

    for (int i = 0; i < kChannelCount; ++i) {
        if (i == Index)
            continue;
        SetBackColour(Text1[i], kWhite);
        Untick(Option1[i]);
    }
    SetBackColour(Text1[Index], kLightYellow);
    ShowFrame();
    DrawChart(Index);
}

void Form1::Check1_Click() { DrawChart(m_selectedChannel); }

void Form1::DrawChart(int channel)
{
    const bool known = channel >= 0 && channel < kChannelCount;
    nixa::DrawChart(*MSChart1, m_store, channel, Check1->isChecked(), known ? m_limits[channel] : std::nullopt);
}

void Form1::FileDone()
{
    Option1_Click(3);
    Option1[3]->setChecked(true);
    HScroll1_Change();
    emit recordsChanged();
}

void Form1::RecordsAppended()
{
    // While the store is empty the navigator rests at 1 of 1.
    const int count = m_store.FrameCount();
    if (count > 0 && HScroll1->value() == HScroll1->maximum()) {
        // One change of the navigator, shown once below.
        const QSignalBlocker quiet(HScroll1);
        HScroll1->setMaximum(count);
        HScroll1->setValue(count);
    }
    HScroll1_Change();
    DrawChart(m_selectedChannel);
    emit recordsChanged();
}

void Form1::showRecord(int n)
{
    if (n >= 1 && n <= m_store.FrameCount())
        HScroll1->setValue(n);
}

void Form1::setStatus(const QString& text) { setStatus(QStringList{text}); }

void Form1::setStatus(const QStringList& states)
{
    m_states = states;
    m_status = states.join(QStringLiteral("; "));
    m_statusDetails.clear();
    showStatus();
}

void Form1::setStatusToolTip(const QString& toolTip)
{
    m_statusDetails = toolTip;
    showStatus();
}

void Form1::showStatus()
{
    // The line's room: its width less the margins QLineEdit keeps around its text.
    const QMargins margins = Text4->textMargins();
    const int room = Text4->contentsRect().width() - margins.left() - margins.right() - 2 * kLineEditMargin;
    const QFontMetrics metrics(Text4->font());
    const QString shown = FitStatus(m_states, room, [&metrics](const QString& t) { return metrics.horizontalAdvance(t); });
    Text4->setText(shown);
    Text4->setCursorPosition(0);
    if (shown == m_status)
        Text4->setToolTip(m_statusDetails);
    else
        Text4->setToolTip(m_statusDetails.isEmpty() ? m_status : m_status + u'\n' + m_statusDetails);
}

void Form1::setScreenshotButtonVisible(bool visible) { Command1->setVisible(visible); }

void Form1::setDisconnectEnabled(bool enabled) { MenuFileDisconnect->setEnabled(enabled); }

QImage Form1::clientAreaPicture()
{
    // Hiding the focused button would pass the focus on to the status line,
    // which then shows its text selected in the picture.
    QPointer<QWidget> focused = QApplication::focusWidget();
    m_clientArea->setFocus(Qt::OtherFocusReason);

    // Put back as they were: the button may be hidden by the configuration.
    const bool checkShown = !Check1->isHidden();
    const bool buttonShown = !Command1->isHidden();
    Check1->hide();
    Command1->hide();
    QCoreApplication::processEvents();
    const QImage picture = m_clientArea->grab().toImage();
    Check1->setVisible(checkShown);
    Command1->setVisible(buttonShown);

    if (focused != nullptr && focused->isVisible())
        focused->setFocus(Qt::OtherFocusReason);
    return picture;
}

}  // namespace nixa
