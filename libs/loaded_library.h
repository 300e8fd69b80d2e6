// A system library loaded the first time one of its functions is asked for, rather than with the
// program: each way of playing (JACK, PulseAudio, ALSA, PipeWire, FluidSynth, RtMidi) brings
// libraries that cost every start time in the loader and memory, while a run uses one of them,
// and none before its window is up. Each library's functions are one table, listed once:
//
//   #define VELMIRO_JACK_FUNCTIONS(X) X(jack_client_open) X(jack_client_close) ...
//   VELMIRO_DECLARE_LIBRARY(JackLibrary, VELMIRO_JACK_FUNCTIONS, LoadJack, Jack)       // the header
//   VELMIRO_DEFINE_LIBRARY(JackLibrary, VELMIRO_JACK_FUNCTIONS, VELMIRO_JACK_SONAME, LoadJack, Jack)
//
// declare and define the table, `const JackLibrary* LoadJack(std::string* why = nullptr)`, which
// loads the library by the first call (from any thread) and keeps it for the process's life, or
// gives null with the loader's reason in English, and `const JackLibrary& Jack()`, the table
// where LoadJack has found it. LoadTable fills it from the library's soname (which the build
// finds), once per process.
// A test may stand in for one of a library's functions by changing its table (Jack's
// JackStandIns()), the lowest seam there is: the program calls nothing of the library but
// through it.
#pragma once

#include <string>

#define VELMIRO_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define VELMIRO_LIBRARY_FIND(name) library.Find(table.name, #name);

// One library, opened by its soname (bound lazily, as a library linked with the program would
// be, and never unloaded), and its functions found by name.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const char* soname);

    // Finds `name` into `function`; a function that is not there makes the load a failure.
    template <class F> void Find(F& function, const char* name) { function = reinterpret_cast<F>(Symbol(name)); }
    // Empty when the library and every function asked for were found; else why not, in English.
    const std::string& Failure() const { return m_failure; }

private:
    void* Symbol(const char* name);

    const char* m_soname;
    void* m_handle = nullptr;
    std::string m_failure;
};

// A table filled from its library, and what went wrong if anything did.
template <class Table> struct LoadedTable {
    Table functions;
    std::string failure;

    const Table* Get(std::string* why) const
    {
        if (failure.empty())
            return &functions;
        if (why)
            *why = failure;
        return nullptr;
    }
};

template <class Table, class FindAll> LoadedTable<Table> LoadTable(const char* soname, FindAll findAll)
{
    LoadedTable<Table> loaded;
    LoadedLibrary library(soname);
    if (library.Failure().empty())
        findAll(library, loaded.functions);
    loaded.failure = library.Failure();
    return loaded;
}

#define VELMIRO_DECLARE_LIBRARY(Table, LIST, LOADER, ACCESSOR)                                                         \
    struct Table {                                                                                                     \
        LIST(VELMIRO_LIBRARY_MEMBER)                                                                                   \
    };                                                                                                                 \
    const Table* LOADER(std::string* why = nullptr);                                                                   \
    const Table& ACCESSOR();

// The trailing words, if any, run once the table is filled, with it as `table` (a library that
// wants initialising: PipeWire's pw_init). Table##Loaded() is the table itself, for stand-ins.
#define VELMIRO_DEFINE_LIBRARY(Table, LIST, SONAME, LOADER, ACCESSOR, ...)                                             \
    LoadedTable<Table>& Table##Loaded()                                                                                \
    {                                                                                                                  \
        static LoadedTable<Table> loaded = [] {                                                                        \
            LoadedTable<Table> filled =                                                                                \
                LoadTable<Table>(SONAME, [](LoadedLibrary& library, Table& table) { LIST(VELMIRO_LIBRARY_FIND) });     \
            if (filled.failure.empty()) {                                                                              \
                [[maybe_unused]] Table& table = filled.functions;                                                      \
                __VA_ARGS__;                                                                                           \
            }                                                                                                          \
            return filled;                                                                                             \
        }();                                                                                                           \
        return loaded;                                                                                                 \
    }                                                                                                                  \
    const Table* LOADER(std::string* why)                                                                              \
    {                                                                                                                  \
        return Table##Loaded().Get(why);                                                                               \
    }                                                                                                                  \
    const Table& ACCESSOR()                                                                                            \
    {                                                                                                                  \
        return Table##Loaded().functions;                                                                              \
    }
