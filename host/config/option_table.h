// A command line read against a table of options, for the demo and the player
// tool alike: each row names an option, says how many values follow it and
// what it does with them. A value may also follow the name after '='
// (--seed=5). The refusals that belong to the parsing itself are said here;
// what a value or a word outside the table means, each program says itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

using OptionValues = std::span<const std::string_view>;

template <typename Target>
struct OptionRow {
    std::string_view name;
    std::string_view valueNames;  // as --help shows them, one word per value
    std::size_t valueCount = 0;
    std::string_view help;
    // Applies the values; returns the reason it cannot, or empty.
    std::string (*apply)(Target&, OptionValues) = nullptr;
    bool endsLine = false;  // the words after it are not read (--help)
};

// What a program does with a word that names no option of its table: takes it
// as an argument of its own, or returns its refusal.
template <typename Target>
using OtherWord = std::string (*)(Target&, std::string_view word);

// Reads `args` in order into `target`, each option at most once; `given`
// collects the names of the options read. Returns the first refusal, or empty.
template <typename Target>
std::string ReadOptions(std::span<const OptionRow<Target>> rows, OtherWord<Target> other,
                        std::span<const std::string_view> args, Target& target, std::set<std::string_view>& given) {
    for (std::size_t i = 0; i < args.size();) {
        const std::string_view word = args[i++];
        std::string_view name = word;
        std::vector<std::string_view> values;
        const std::size_t equals = word.find('=');
        if (word.starts_with("--") && equals != std::string_view::npos) {
            name = word.substr(0, equals);
            values.push_back(word.substr(equals + 1));
        }
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const OptionRow<Target>& r) { return r.name == name; });
        if (row == rows.end()) {
            std::string refusal = other(target, word);
            if (!refusal.empty()) {
                return refusal;
            }
            continue;
        }
        if (!given.insert(row->name).second) {
            return std::string(row->name) + " is given more than once";
        }
        if (row->valueCount == 0 && !values.empty()) {
            return std::string(row->name) + " takes no value";
        }
        while (values.size() < row->valueCount) {
            if (i >= args.size()) {
                return std::string(row->name) + " needs " + std::string(row->valueNames);
            }
            values.push_back(args[i++]);
        }
        std::string refusal = row->apply(target, values);
        if (!refusal.empty() || row->endsLine) {
            return refusal;
        }
    }
    return {};
}

}  // namespace host
