/*
 * Opens a library and looks up its functions, keeping the first failure's reason.
 */
#include "loaded_library.h"

#include <dlfcn.h>

LoadedLibrary::LoadedLibrary(const char* soname) : m_soname(soname)
{
    m_handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (!m_handle) {
        const char* error = ::dlerror();
        m_failure = error ? error : std::string("cannot load ") + soname;
    }
}

void* LoadedLibrary::Symbol(const char* name)
{
    if (!m_handle)
        return nullptr;
    void* symbol = ::dlsym(m_handle, name);
    // Later misses also give null, but the first missing name stays as the reason.
    if (!symbol && m_failure.empty())
        m_failure = std::string(m_soname) + " has no " + name;
    return symbol;
}
