// A console reporter for benchmarks that run a product road and its
// baseline interleaved (A, B, A, B, ...): after the runs it prints, for each
// pair of names it was given, the medians of their items per second and the
// ratio baseline / product (how many times longer the product takes).
// Benchmarks run on one thread, so it needs no lock.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Each pair: (product run's name, baseline run's name).
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : m_pairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (!r.error_occurred && it != r.counters.end() && r.run_type == Run::RT_Iteration)
                m_rates[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)].push_back(
                    it->second.value);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %12s %12s %8s %5s\n", "product / baseline", "product/s", "baseline/s", "ratio", "runs");
        for (const auto& [product, baseline] : m_pairs) {
            const double p = Median(m_rates[product]), b = Median(m_rates[baseline]);
            std::printf("%-44s %12.1f %12.1f %7.2fx %5zu\n", product.c_str(), p, b, p > 0 ? b / p : 0.0,
                        std::min(m_rates[product].size(), m_rates[baseline].size()));
        }
        std::fflush(stdout);
    }

    static double Median(std::vector<double> v)
    {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
    std::map<std::string, std::vector<double>> m_rates;
};

}  // namespace bench
