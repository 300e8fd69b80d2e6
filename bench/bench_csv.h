// The benchmarks' one record format: every sample is a line "figure,subject,condition,run,value,unit"
// appended to the run's CSV file, which bench_table reads back to print the summary.
#pragma once

#include <cstdio>
#include <string>

class BenchCsv {
public:
    // An empty path writes nothing, so a tool also runs on its own without a CSV.
    explicit BenchCsv(const std::string& path) : m_file(path.empty() ? nullptr : std::fopen(path.c_str(), "a")) {}
    ~BenchCsv()
    {
        if (m_file)
            std::fclose(m_file);
    }
    BenchCsv(const BenchCsv&) = delete;
    BenchCsv& operator=(const BenchCsv&) = delete;

    bool Failed(const std::string& path) const { return !path.empty() && !m_file; }

    // Commas and quotes are kept out of the free-text fields rather than quoted.
    void Add(const std::string& figure, const std::string& subject, const std::string& condition, int run, double value,
             const std::string& unit)
    {
        if (!m_file)
            return;
        std::fprintf(m_file, "%s,%s,%s,%d,%.6g,%s\n", Clean(figure).c_str(), Clean(subject).c_str(),
                     Clean(condition).c_str(), run, value, Clean(unit).c_str());
        std::fflush(m_file);
    }

private:
    static std::string Clean(std::string s)
    {
        for (char& c : s)
            if (c == ',' || c == '"' || c == '\n')
                c = ';';
        return s;
    }

    std::FILE* m_file;
};
