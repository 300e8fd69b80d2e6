#include "velmiro_dlg.h"

#include <QContextMenuEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <thread>

#include "about_dlg.h"
#include "app/common/window_rules.h"
#include "core/strike_rules.h"
#include "dialog_template.h"
#include "key_state.h"
#include "main_window_template.h"
#include "output_menu.h"
#include "strike_button.h"
#include "window_placement.h"

namespace {

const QString kAboutMenuText = QStringLiteral("バージョン情報 Velmiro(&A)...");

} // namespace

CVelmiroDlg::CVelmiroDlg(Services services)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      m_services(std::move(services)), m_session(*this, m_services.driver, m_services.boxes, m_services.keys),
      m_hIcon(AppIcon())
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
        const auto strike = [this, &input] { m_session.OnButton(input.buttonId); };
        auto* button = new StrikeButton(QString::fromUtf8(input.caption), this, strike);
        button->setGeometry(units.ToPixels(kStrikeButtonRects[i]));
        m_touch.Watch(button, strike);
        m_strikeButtons[i] = button;
    }

    m_arrowOrder = {m_ok, groupA, groupB};
    std::copy(m_strikeButtons.begin(), m_strikeButtons.end(), m_arrowOrder.begin() + 3);

    // The key filter sits on every control that can take the focus (the group boxes by the arrow
    // keys alone), and on the window.
    installEventFilter(this);
    for (QWidget* control : m_arrowOrder)
        control->installEventFilter(this);

    m_keyPollTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_keyPollTimer, &QTimer::timeout, this, [this] { m_session.OnTick(); });
}

CVelmiroDlg::~CVelmiroDlg() = default;

int CVelmiroDlg::DoModal()
{
    OnInitDialog();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        CentreWithFrame(*this, screen->availableGeometry());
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
        about, &QAction::triggered, this, [this] { OnSysCommand(window_rules::IDM_ABOUT); }, Qt::QueuedConnection);
    if (m_services.outputMenu)
        m_services.outputMenu->AddTo(m_systemMenu, about,
                                     {[this](std::uint32_t id) { return m_session.SwitchDevice(id); },
                                      [this] { return m_session.DeviceOpen(); }});

    setWindowIcon(m_hIcon);

    // Any box of a failed open comes up here, before the window is shown.
    m_session.Start(m_services.deviceId);
}

void CVelmiroDlg::OnDestroy()
{
    m_session.Stop();
}

void CVelmiroDlg::OnSysCommand(unsigned id)
{
    if (window_rules::IsAboutCommand(id)) {
        CAboutDlg about(this);
        CentreWithFrame(about, frameGeometry());
        about.exec();
    }
}

void CVelmiroDlg::StartKeyPoll(std::chrono::milliseconds interval)
{
    m_keyPollTimer.start(interval);
}

void CVelmiroDlg::StopKeyPoll()
{
    m_keyPollTimer.stop();
}

void CVelmiroDlg::Pause(std::chrono::milliseconds duration)
{
    if (m_services.pause)
        m_services.pause(duration);
    else
        std::this_thread::sleep_for(duration);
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
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (MoveFocusByArrow(*key))
            return true;
        break;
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

bool CVelmiroDlg::MoveFocusByArrow(const QKeyEvent& key)
{
    // With Alt, Ctrl or Meta an arrow is no dialog key.
    if (key.modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const auto at = std::find(m_arrowOrder.begin(), m_arrowOrder.end(), focusWidget());
    if (at == m_arrowOrder.end())
        return false;
    const bool forward = key.key() == Qt::Key_Down || key.key() == Qt::Key_Right;
    const std::size_t count = m_arrowOrder.size();
    const std::size_t here = static_cast<std::size_t>(at - m_arrowOrder.begin());
    m_arrowOrder[(here + (forward ? 1 : count - 1)) % count]->setFocus(Qt::OtherFocusReason);
    return true;
}

void CVelmiroDlg::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_systemMenu)
        m_systemMenu->exec(event->globalPos());
}
