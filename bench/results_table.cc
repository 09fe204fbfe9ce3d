/*
 * Turns the collected benchmark rows and notes into three outputs: an aligned text table, a JSON
 * file and a Markdown table. The writers are const and walk the same rows in the order they were
 * added, so they can be called in any order once the rows are in. The text and Markdown tables
 * share format() for readable units, while the JSON keeps plain numbers in seconds or bytes. A
 * non-empty skipped string marks a launcher or alternative without a measurement, and each writer
 * tests it before using the value.
 */
#include "bench/results_table.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Raw control characters are not allowed inside a JSON string, so a newline or tab becomes a
      // space and the original character is lost.
      quoted += ' ';
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string JsonNumber(double value) {
  char text[32];
  // Nine significant digits are kept, so 0.01234567891 is written as 0.0123456789.
  std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

}  // namespace

// Times are given in seconds and scaled to the largest unit that leaves at least 1, down to
// microseconds: 0.0042 becomes "4.20 ms" and 0.00025 becomes "250.0 us". Sizes use decimal
// megabytes, so 1500000 bytes is "1.5 MB".
std::string ResultsTable::format(double value, Unit unit) {
  char text[32];
  if (unit == Unit::kBytes) {
    std::snprintf(text, sizeof(text), "%.1f MB", value / 1e6);
  } else if (value >= 1) {
    std::snprintf(text, sizeof(text), "%.2f s", value);
  } else if (value >= 1e-3) {
    std::snprintf(text, sizeof(text), "%.2f ms", value * 1e3);
  } else {
    std::snprintf(text, sizeof(text), "%.1f us", value * 1e6);
  }
  return text;
}

void ResultsTable::print(std::FILE* out) const {
  int width = 34;
  for (const Row& row : rows) width = std::max(width, static_cast<int>(row.measure.size()));
  std::fprintf(out, "\n%-*s %11s   %-22s %11s  %-16s %s\n", width, "measure", "launcher",
               "alternative", "median", "ratio", "goal");
  // The columns before the goal take width + 68 characters, which leaves 22 of the rule for the
  // goal text.
  std::fprintf(out, "%s\n", std::string(width + 90, '-').c_str());
  for (const Row& row : rows) {
    const std::string launcher = row.skipped.empty() ? format(row.launcher, row.unit) : "skipped";
    const size_t lines = std::max(row.alternatives.size(), row.goals.size());
    // Alternatives and goals share lines by index only to save space. Three alternatives and one
    // goal take three lines, and a row with neither still gets one for its launcher figure.
    for (size_t i = 0; i < std::max<size_t>(lines, 1); ++i) {
      std::string name, value, ratio, goal;
      if (i < row.alternatives.size()) {
        const Alternative& alternative = row.alternatives[i];
        name = alternative.name;
        value = alternative.skipped.empty() ? format(alternative.value, row.unit) : "skipped";
        // The reason for a skipped alternative takes the place of its ratio.
        ratio = alternative.skipped.empty() ? alternative.ratio : alternative.skipped;
      }
      if (i < row.goals.size()) {
        goal = row.goals[i].text + (row.goals[i].met ? "  met" : "  NOT MET");
      }
      std::fprintf(out, "%-*s %11s   %-22s %11s  %-16s %s\n", width,
                   i == 0 ? row.measure.c_str() : "", i == 0 ? launcher.c_str() : "", name.c_str(),
                   value.c_str(), ratio.c_str(), goal.c_str());
    }
    if (!row.skipped.empty())
      std::fprintf(out, "%*s launcher skipped: %s\n", width, "", row.skipped.c_str());
  }
  for (const std::string& note : notes) std::fprintf(out, "\n%s\n", note.c_str());
}

bool ResultsTable::writeJson(const std::string& path, int cores, const std::string& date) const {
  std::ofstream out(path);
  if (!out) return false;
  out << "{\n  \"date\": " << JsonString(date) << ",\n  \"cores\": " << cores
      << ",\n  \"measures\": [\n";
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    out << "    {\"measure\": " << JsonString(row.measure)
        << ", \"unit\": " << JsonString(row.unit == Unit::kBytes ? "bytes" : "seconds");
    if (row.skipped.empty()) {
      out << ", \"launcher\": " << JsonNumber(row.launcher);
    } else {
      // A null keeps the launcher key present in every measure, so a reader can tell a skipped run
      // from a measured zero.
      out << ", \"launcher\": null, \"skipped\": " << JsonString(row.skipped);
    }
    out << ",\n     \"alternatives\": [";
    for (size_t i = 0; i < row.alternatives.size(); ++i) {
      const Alternative& alternative = row.alternatives[i];
      out << (i == 0 ? "" : ", ") << "{\"name\": " << JsonString(alternative.name);
      if (alternative.skipped.empty()) {
        out << ", \"median\": " << JsonNumber(alternative.value)
            << ", \"ratio\": " << JsonString(alternative.ratio);
      } else {
        out << ", \"median\": null, \"skipped\": " << JsonString(alternative.skipped);
      }
      out << "}";
    }
    out << "],\n     \"goals\": [";
    for (size_t i = 0; i < row.goals.size(); ++i) {
      out << (i == 0 ? "" : ", ") << "{\"goal\": " << JsonString(row.goals[i].text)
          << ", \"met\": " << (row.goals[i].met ? "true" : "false") << "}";
    }
    // JSON allows no trailing comma, so the last measure goes without one.
    out << "]}" << (r + 1 < rows.size() ? "," : "") << "\n";
  }
  out << "  ],\n  \"notes\": [";
  for (size_t i = 0; i < notes.size(); ++i) out << (i == 0 ? "" : ", ") << JsonString(notes[i]);
  out << "]\n}\n";
  return static_cast<bool>(out);
}

namespace {

// A cell's text with the column separator escaped ("xwd -root | md5sum").
std::string MarkdownCell(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '|') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string ResultsTable::markdown(int cores, const std::string& date) const {
  std::ostringstream out;
  out << "Measured " << date << " on " << cores
      << " cores (medians; the ratios are the figures).\n\n"
      << "| measure | launcher | compared with | ratio | goal |\n|---|---:|---|---:|---|\n";
  for (const Row& row : rows) {
    const std::string launcher = row.skipped.empty() ? format(row.launcher, row.unit) : "skipped";
    std::string compared, ratio;
    for (const Alternative& alternative : row.alternatives) {
      // Skipped alternatives are dropped here, whereas the text table and the JSON keep them with
      // their reason.
      if (!alternative.skipped.empty()) continue;
      // A Markdown table row must stay on one line, so several entries are joined with a break
      // tag. Names and ratios grow in the same pass and keep the same order.
      compared += (compared.empty() ? "" : "<br>") + MarkdownCell(alternative.name) + " " +
                  format(alternative.value, row.unit);
      ratio += (ratio.empty() ? "" : "<br>") + alternative.ratio;
    }
    std::string goals;
    for (const Goal& goal : row.goals) {
      goals += (goals.empty() ? "" : "<br>") + goal.text + (goal.met ? " ✓" : " ✗");
    }
    out << "| " << row.measure << " | " << launcher << " | " << compared << " | " << ratio << " | "
        << goals << " |\n";
  }
  // The blank line before each note ends the table and makes the note a paragraph of its own.
  for (const std::string& note : notes) out << "\n" << note << "\n";
  return out.str();
}
