#pragma once
// The reward ladder of the invite popup: the first four steps of the invite
// reply's "prize_list", what each shows and how far the invitees reach.
#include "utils/json.h"

#include <QString>
#include <vector>

namespace quma::inviteladder {

inline constexpr int kSteps = 4;

struct Step {
    QString desc;        // "prize_desc", shown tilted at the top of the card
    QString name;        // "prize_name"
    QString picture;     // the prize picture
    bool reached = false;      // the invitees reach this step
    bool nextReached = false;  // ... and the next one (the last step: the same as reached)
};

struct Ladder {
    std::vector<Step> steps;  // what is shown; empty keeps the loading text
    QString error;            // why the ladder is shorter than four steps ("" when it is not)
};

// The invitee count of the invite reply (0 when missing or not a number).
qint64 inviteeCount(const Json& reply);
// Builds the ladder from "prize_list" (a missing list counts as empty). Fewer than
// four entries build nothing; a step whose "prize_cond" is not an integer ends the
// ladder before it, and the step before it then counts its next step as not reached.
Ladder build(const Json& prizeList, qint64 inviteeCount);

} // namespace quma::inviteladder
