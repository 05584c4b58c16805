// A tiny timing harness for the benchmarks: runs a body many times and prints the median and
// the 90th percentile. Benchmarks print figures; they never fail on them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Figures {
  double median_us = 0;
  double p90_us = 0;
};

// Prints one line, "{name}: median {x} µs, p90 {y} µs ({n} runs)", for samples in microseconds.
inline Figures report(const std::string& name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  Figures figures{samples[samples.size() / 2], samples[samples.size() * 9 / 10]};
  std::printf("%-60s median %10.2f µs, p90 %10.2f µs (%zu runs)\n", name.c_str(), figures.median_us, figures.p90_us,
              samples.size());
  std::fflush(stdout);
  return figures;
}

// Runs `body` `warmup` times untimed, then `runs` times timed, and reports the figures.
inline Figures measure(const std::string& name, int runs, const std::function<void()>& body, int warmup = 3) {
  for (int i = 0; i < warmup; ++i) body();
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    body();
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return report(name, std::move(samples));
}

}  // namespace bench
