#pragma once
// What a front end gathers of a card check's per-file reports, for its
// closing summary.
#include "files/Paths.h"
#include "update/Notifications.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

struct CardCheckTally {
    // Files in each CARD_FILE_* state.
    std::array<int, 4> counts{};
    // The files that are not current, in the order reported: state, path.
    std::vector<std::pair<int, std::string>> notCurrent;

    void Add(int state, const std::string& path)
    {
        if (state < CARD_FILE_CURRENT || state > CARD_FILE_DAMAGED)
            state = CARD_FILE_DAMAGED; // a state this front end does not know is no good news
        ++counts[static_cast<size_t>(state)];
        if (state != CARD_FILE_CURRENT)
            notCurrent.emplace_back(state, path);
    }
    int Files() const { return counts[0] + counts[1] + counts[2] + counts[3]; }
    // Every file that is not current is point data, and none is damaged: the
    // points mode puts the card right; anything else takes a rebuild.
    bool OnlyPointDataBehind() const
    {
        const std::string pointFolder = g_strScdbFolder + "/";
        return std::ranges::all_of(notCurrent, [&pointFolder](const auto& file) {
            return file.first != CARD_FILE_DAMAGED && file.second.starts_with(pointFolder);
        });
    }
};
