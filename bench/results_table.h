#ifndef ZDV_BENCH_RESULTS_TABLE_H_
#define ZDV_BENCH_RESULTS_TABLE_H_

#include <cstdio>
#include <string>
#include <vector>

// The one table of a benchmark run: for each measure the launcher's median, the alternatives
// measured in the same run with their ratios, and the goals with whether they were met.
// Printed for people and written as JSON for tools.
class ResultsTable {
 public:
  enum class Unit { kSeconds, kBytes };

  struct Alternative {
    std::string name;
    double value = 0;     // 0 when skipped
    std::string skipped;  // why it was not measured
    std::string ratio;    // e.g. "12.3x ahead", "1.08x of it"
  };
  struct Goal {
    std::string text;
    bool met = false;
  };
  struct Row {
    std::string measure;
    Unit unit = Unit::kSeconds;
    double launcher = 0;
    std::string skipped;
    std::vector<Alternative> alternatives;
    std::vector<Goal> goals;
  };

  void add(Row row) { rows.push_back(std::move(row)); }
  const std::vector<Row>& all() const { return rows; }
  // A sentence under the table that explains its labels.
  void note(std::string text) { notes.push_back(std::move(text)); }

  void print(std::FILE* out) const;
  // False when the file could not be written.
  bool writeJson(const std::string& path, int cores, const std::string& date) const;
  // A short Markdown table: measure, launcher, best alternative, ratio, goal met.
  std::string markdown(int cores, const std::string& date) const;

  static std::string format(double value, Unit unit);

 private:
  std::vector<Row> rows;
  std::vector<std::string> notes;
};

#endif  // ZDV_BENCH_RESULTS_TABLE_H_
