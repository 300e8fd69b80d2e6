/*
 * Turns the driver's result codes into an open or null handle and into Japanese box texts. The
 * constructor runs the whole open sequence, so a failure there leaves a port object with a null
 * handle rather than an exception from this code. Send passes even that null handle on and drops
 * the result, relying on the driver to refuse it quietly.
 */
#include "midi_out.h"

#include <cstdio>

std::int32_t g_bShowNoDeviceError = 1;

namespace {

const char* ErrorCodeText(std::uint32_t code)
{
    switch (code) {
    case MDCT_OPEN_FAILED:
        return "Midiデバイスのオープンに失敗しました。連続して発生する場合は、ＰＣを再起動してください。";
    case MDCT_CLOSE_FAILED:
        return "Midiデバイスのクローズに失敗しました。";
    case MDCT_PROGRAM_FAILED:
        return "Midiデバイスで音色を変更できませんでした。";
    case MDCT_EXCLUSIVE_FAILED:
        return "Midiデバイスでエクスクルーシブを送れませんでした。";
    case MDCT_PARAM_ERROR:
        return "Midiのパラメータに誤りがあります。";
    default:
        return "Midi制御でエラーが発生しました。";
    }
}

const char* OpenResultText(MidiResult result)
{
    switch (result) {
    case kMidiBadDeviceId:
        return "指定されたデバイス識別子は範囲外です。";
    case kMidiAllocated:
        return "指定されたリソースは既に割り当てられています。";
    case kMidiNoMemory:
        return "システムはメモリを割り当てられないか、またはロックできません。";
    case kMidiInvalidParam:
        return "指定されたポインタまたは構造体は無効です。";
    case kMidiNoDevice:
        return "MIDI ポートが見つかりませんでした。このエラーは、マッパーがオープンされているときにだけ発生します。";
    default:
        // Null sends OpenFailureDetail to the driver's own text, as for kMidiNoSoundFont (0x5601).
        return nullptr;
    }
}

} // namespace

CMidiOut::CMidiOut(MidiDriver& driver, MessageBoxes& boxes, std::uint32_t deviceId)
    : m_driver(driver), m_boxes(boxes)
{
    Open(deviceId);
}

std::string CMidiOut::NumberedText(std::uint32_t code)
{
    char buffer[2048];
    // MDCT_OPEN_FAILED gives "MDCT07000001 " and its sentence; snprintf cuts off anything beyond
    // the buffer.
    std::snprintf(buffer, sizeof buffer, "MDCT%08X %s", static_cast<unsigned>(code), ErrorCodeText(code));
    return buffer;
}

void CMidiOut::ReportError(MessageBoxes& boxes, std::uint32_t code)
{
    boxes.Show(NumberedText(code), kBoxSystemModal);
}

std::string CMidiOut::OpenFailureDetail(MidiResult result) const
{
    if (const char* text = OpenResultText(result))
        return text;
    return m_driver.DescribeError(result);
}

void CMidiOut::Open(std::uint32_t deviceId)
{
    m_driver.PrepareOpen();

    // Without devices even a kMidiMapper request ends here, before any driver Open.
    if (m_driver.GetNumDevs() == 0) {
        m_hMidiOut = nullptr;
        if (g_bShowNoDeviceError == 1) {
            ReportError(m_boxes, MDCT_OPEN_FAILED);
            g_bShowNoDeviceError = 0;
        }
        return;
    }

    MidiResult result = m_driver.Open(&m_hMidiOut, deviceId);
    if (result == kMidiNoError)
        return;
    m_hMidiOut = nullptr;
    m_boxes.Show(OpenFailureDetail(result), kBoxApplicationModal);

    // Only a mapper request falls back to device 0. The detail box for the mapper has been shown
    // by then, even if device 0 opens.
    if (deviceId == kMidiMapper) {
        if (m_driver.Open(&m_hMidiOut, 0) == kMidiNoError)
            return;
    }
    m_hMidiOut = nullptr;
    ReportError(m_boxes, MDCT_OPEN_FAILED);
}

void CMidiOut::Send(ShortMessage message)
{
    (void)m_driver.ShortMsg(m_hMidiOut, message);
}

void CMidiOut::Close()
{
    if (m_hMidiOut == nullptr)
        return;
    // A failed reset does not keep the device from being closed; if both fail, two boxes appear.
    if (m_driver.Reset(m_hMidiOut) != kMidiNoError)
        ReportError(m_boxes, MDCT_CLOSE_FAILED);
    if (m_driver.Close(m_hMidiOut) != kMidiNoError)
        ReportError(m_boxes, MDCT_CLOSE_FAILED);
}
