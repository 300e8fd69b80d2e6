/*
 * Gives FluidSynth's default loader file callbacks under which a registered font appears as a file
 * of its view's size and bytes. A registration enters its view in a table guarded by one mutex.
 * Opening looks the path up there once and keeps what it finds; reads, seeks and closing then work
 * on that handle alone, without the lock.
 */
#include "narrowing_loader.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "libs/fluid_library.h"
#include "soundfont/byte_source.h"

namespace {

std::mutex& ViewsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Keyed by the path's exact text, so another spelling of a registered path finds no view.
// Registrations of one path may overlap, each with its own entry.
std::multimap<std::string, std::shared_ptr<const NarrowedFont>>& Views()
{
    static std::multimap<std::string, std::shared_ptr<const NarrowedFont>> views;
    return views;
}

// Shares ownership of the view, so a registration may end while the font is still open.
struct OpenFont {
    explicit OpenFont(const char* path) : file(path) {}
    FileSource file;
    std::shared_ptr<const NarrowedFont> view; // null: the file whole
    std::uint64_t size = 0;
    std::uint64_t at = 0;
};

void* OpenCallback(const char* filename)
{
    auto font = std::make_unique<OpenFont>(filename);
    if (!font->file.Opened())
        return nullptr;
    {
        const std::lock_guard<std::mutex> lock(ViewsMutex());
        const auto it = Views().find(filename);
        if (it != Views().end())
            font->view = it->second;
    }
    font->size = font->view ? font->view->Size() : font->file.Size();
    // From here the handle owns the font, until CloseCallback deletes it.
    return font.release();
}

int ReadCallback(void* buffer, fluid_long_long_t count, void* handle)
{
    auto* font = static_cast<OpenFont*>(handle);
    // Count is held to size first, so that the subtraction cannot wrap. At 90 of 100 bytes, a
    // count of 10 passes and 11 fails (90 > 89).
    if (count < 0 || static_cast<std::uint64_t>(count) > font->size || font->at > font->size - count)
        return FLUID_FAILED;
    const std::size_t n = static_cast<std::size_t>(count);
    if (!(font->view ? font->view->Read(font->file, font->at, buffer, n) : font->file.Read(font->at, buffer, n)))
        return FLUID_FAILED;
    font->at += n;
    return FLUID_OK;
}

int SeekCallback(void* handle, fluid_long_long_t offset, int origin)
{
    auto* font = static_cast<OpenFont*>(handle);
    const fluid_long_long_t base = origin == SEEK_SET   ? 0
                                   : origin == SEEK_CUR ? static_cast<fluid_long_long_t>(font->at)
                                   : origin == SEEK_END ? static_cast<fluid_long_long_t>(font->size)
                                                        : -1;
    if (base < 0 || base + offset < 0)
        return FLUID_FAILED;
    // A position past the end is accepted; a read from there fails.
    font->at = static_cast<std::uint64_t>(base + offset);
    return FLUID_OK;
}

fluid_long_long_t TellCallback(void* handle)
{
    return static_cast<fluid_long_long_t>(static_cast<OpenFont*>(handle)->at);
}

int CloseCallback(void* handle)
{
    delete static_cast<OpenFont*>(handle);
    return FLUID_OK;
}

} // namespace

NarrowedFontRegistration::NarrowedFontRegistration(std::string path, std::shared_ptr<const NarrowedFont> view)
    : m_path(std::move(path)), m_view(std::move(view))
{
    const std::lock_guard<std::mutex> lock(ViewsMutex());
    Views().emplace(m_path, m_view);
}

NarrowedFontRegistration::~NarrowedFontRegistration()
{
    const std::lock_guard<std::mutex> lock(ViewsMutex());
    const auto range = Views().equal_range(m_path);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == m_view) {
            // Removes one entry only, leaving those of other registrations; the iterator is
            // invalid afterwards, hence the break.
            Views().erase(it);
            break;
        }
}

fluid_sfloader_t* NewNarrowingLoader(fluid_settings_t* settings)
{
    fluid_sfloader_t* loader = Fluid().new_fluid_defsfloader(settings);
    if (loader && Fluid().fluid_sfloader_set_callbacks(loader, OpenCallback, ReadCallback, SeekCallback, TellCallback,
                                                       CloseCallback) != FLUID_OK) {
        // Without the callbacks it would read registered fonts whole.
        Fluid().delete_fluid_sfloader(loader);
        return nullptr;
    }
    return loader;
}
