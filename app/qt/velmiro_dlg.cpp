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
#include "app/common/window_template.h"
#include "core/strike_rules.h"
#include "dialog_template.h"
#include "key_state.h"
#include "output_menu.h"
#include "strike_button.h"
#include "window_placement.h"

namespace {

using namespace window_template;

QString Text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

CVelmiroDlg::CVelmiroDlg(Services services)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      m_services(std::move(services)), m_session(*this, m_services.driver, m_services.boxes, m_services.keys),
      m_hIcon(AppIcon())
{
    setWindowTitle(Text(kMainDialog.caption));
    setFont(DialogFont());
    const DialogBaseUnits units = DialogBaseUnits::ForFont(font());
    setFixedSize(units.ToPixels(kMainDialog.rect.cx, kMainDialog.rect.cy));

    // Made in template order, which is also the tab order: the OK button, the two groups, the six
    // strike buttons.
    std::size_t control = 0;
    for (const Control& c : kMainDialog.controls) {
        QWidget* widget = nullptr;
        if ((c.style & style::kBsTypeMask) == style::kBsGroupBox) {
            widget = new QGroupBox(Text(c.text), this);
        } else if (const StrikeInput* input = StrikeInputForButton(c.id)) {
            const int id = c.id;
            const auto hit = [this, id] { m_session.OnButton(id); };
            auto* button = new StrikeButton(Text(c.text), this, hit);
            m_touch.Watch(button, hit);
            m_strikeButtons[static_cast<std::size_t>(input - kStrikeInputs.data())] = button;
            widget = button;
        } else if (c.id == kIdOk) {
            m_ok = new QPushButton(Text(c.text), this);
            m_ok->setDefault((c.style & style::kBsTypeMask) == style::kBsDefPushButton);
            connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
            widget = m_ok;
        }
        if (widget && control < m_arrowOrder.size()) {
            widget->setGeometry(units.ToPixels(c.rect));
            m_arrowOrder[control++] = widget;
        }
    }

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
    QAction* about = m_systemMenu->addAction(Text(kAboutMenuText));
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
        // Framed as this window is: asking the window manager would keep the ticks waiting.
        CentreWithFrame(about, frameGeometry(), FrameOf(*this));
        about.exec();
    }
}

void CVelmiroDlg::OnSynthMade(bool plays, const std::string& detail)
{
    if (!plays)
        m_session.DeviceFailedAfterOpen(detail);
    if (m_services.outputMenu)
        m_services.outputMenu->SynthMade(plays);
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
    // The key as the window rules know keys: Enter and Escape, and the strike keys by their place
    // on the main row. Neither Enter nor Escape may press a button or end the window, as a
    // dialog's would, and the strike keys strike through the poll alone: no control acts on any
    // of them.
    const int strike = StrikeKeyIndex(*key);
    const std::uint64_t code = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ? window_rules::kVkReturn
                               : key->key() == Qt::Key_Escape                              ? window_rules::kVkEscape
                               : strike >= 0
                                   ? static_cast<unsigned char>(kStrikeInputs[static_cast<std::size_t>(strike)].key)
                                   : 0;
    if (code != 0 && window_rules::FilterKeyDown(code) != window_rules::KeyDownFilter::DialogManager)
        return true;
    switch (key->key()) {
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
