#include "velmiro_dlg.h"

#include <QContextMenuEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

#include <thread>

#include "about_dlg.h"
#include "core/strike_rules.h"
#include "dialog_template.h"
#include "key_state.h"
#include "main_window_template.h"

namespace {

constexpr auto kKeyPollInterval = std::chrono::milliseconds(100);
constexpr auto kCloseDelay = std::chrono::milliseconds(100);

const QString kAboutMenuText = QStringLiteral("バージョン情報 Velmiro(&A)...");

} // namespace

CVelmiroDlg::CVelmiroDlg(Services services)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      m_services(std::move(services)), m_hIcon(AppIcon())
{
    setWindowTitle(QStringLiteral("Velmiro"));
    setFont(DialogFont());
    const DialogBaseUnits units = DialogBaseUnits::ForFont(font());
    setFixedSize(units.ToPixels(kMainSize.cx, kMainSize.cy));

    // Creation order is the template's order, and with it the tab order.
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(units.ToPixels(kOkRect));
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* groupA = new QGroupBox(QStringLiteral("力士Ａ"), this);
    groupA->setGeometry(units.ToPixels(kGroupARect));
    auto* groupB = new QGroupBox(QStringLiteral("力士Ｂ"), this);
    groupB->setGeometry(units.ToPixels(kGroupBRect));

    for (std::size_t i = 0; i < kStrikeInputs.size(); ++i) {
        const StrikeInput& input = kStrikeInputs[i];
        auto* button = new QPushButton(QString::fromUtf8(input.caption), this);
        button->setGeometry(units.ToPixels(kStrikeButtonRects[i]));
        connect(button, &QPushButton::clicked, this, [this, &input] { OnStrikeButton(input); });
        m_strikeButtons[i] = button;
    }

    // The key filter sits on every control that can take the focus, and on the window.
    installEventFilter(this);
    m_ok->installEventFilter(this);
    for (QPushButton* button : m_strikeButtons)
        button->installEventFilter(this);

    m_keyPollTimer.setTimerType(Qt::PreciseTimer);
    m_keyPollTimer.setInterval(kKeyPollInterval);
    connect(&m_keyPollTimer, &QTimer::timeout, this, &CVelmiroDlg::OnTimer);
}

CVelmiroDlg::~CVelmiroDlg() = default;

int CVelmiroDlg::DoModal()
{
    OnInitDialog();
    CentreOnPrimaryScreen();
    m_ok->setFocus();
    const int result = exec();
    OnDestroy();
    return result;
}

void CVelmiroDlg::OnInitDialog()
{
    // Qt cannot extend the window manager's menu; a context menu carries the About item instead.
    m_systemMenu = new QMenu(this);
    QAction* about = m_systemMenu->addAction(kAboutMenuText);
    // Queued, so that the About box runs once the menu has closed, not inside its loop.
    connect(
        about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUT); }, Qt::QueuedConnection);

    setWindowIcon(m_hIcon);

    // Any box of a failed open comes up here, before the window is shown.
    m_pMidiOut = std::make_unique<CMidiOut>(m_services.driver, m_services.boxes, m_services.deviceId);
    SendAll(*m_pMidiOut, MixerSetupMessages());
    m_keyPollTimer.start();
}

void CVelmiroDlg::OnDestroy()
{
    m_keyPollTimer.stop();
    if (m_services.pause)
        m_services.pause(kCloseDelay);
    else
        std::this_thread::sleep_for(kCloseDelay);
    if (m_pMidiOut) {
        m_pMidiOut->Close();
        m_pMidiOut.reset();
    }
}

void CVelmiroDlg::OnTimer()
{
    if (m_pMidiOut)
        SendAll(*m_pMidiOut, PollStrike(m_services.keys.Sample()));
}

void CVelmiroDlg::OnStrikeButton(const StrikeInput& input)
{
    if (m_pMidiOut)
        SendAll(*m_pMidiOut, ButtonStrike(input.side, input.strength));
}

void CVelmiroDlg::OnSysCommand(unsigned id)
{
    if ((id & 0xFFF0) == IDM_ABOUT) {
        CAboutDlg about(this);
        about.exec();
    }
}

void CVelmiroDlg::CentreOnPrimaryScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect frame(QPoint(), frameGeometry().size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

bool CVelmiroDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<const QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // A dialog would press its default button or cancel; this window does neither.
        return true;
    case Qt::Key_F10:
        if (key->modifiers() == Qt::ShiftModifier && m_systemMenu) {
            const QWidget* focus = focusWidget() ? focusWidget() : this;
            m_systemMenu->exec(focus->mapToGlobal(focus->rect().center()));
            return true;
        }
        break;
    default:
        break;
    }
    // The strike keys strike through the poll alone; no control may act on them.
    if (StrikeKeyIndex(*key) >= 0)
        return true;
    return QDialog::eventFilter(watched, event);
}

void CVelmiroDlg::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_systemMenu)
        m_systemMenu->exec(event->globalPos());
}
