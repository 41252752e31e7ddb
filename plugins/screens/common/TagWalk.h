#pragma once
// How a screen takes the tags of a drop: the drag test and the walk over the selection.
#include "IONodeData.h"

#include <cstddef>
#include <functional>
#include <vector>

class QDropEvent;

namespace screens {

// Whether a drag carries tags from the DAQ tree.
bool IsTagDrag(const QDropEvent* e, IDAQTree* tree);

// What a screen does with the tags of a drop.
struct TTagWalk {
    std::function<bool(const TIONodeData* rec)> Takes;  // whether the screen shows such a tag
    std::function<bool(const TIONodeData* rec)> Shown;  // a tag shown already is asked about
    std::function<void(TIONodeData* rec, std::function<void(bool add)> done)> Ask;
    std::function<void(TIONodeData* rec)> Add;
    std::function<bool()> Busy;   // an answer that comes while the screen runs is dropped
    std::function<void()> Begin;  // before and after each stretch of the walk (may be empty)
    std::function<void()> End;
};

// Whether a screen with a tag list shows a tag: any tag but a video one.
bool TakesTag(const TIONodeData* rec);

// The walk of a screen whose view has a tag list vst, IsShown, AskDuplicate and Running; the
// screen adds Add and End.
template <typename TView>
TTagWalk ListTagWalk(TView* v)
{
    TTagWalk how;
    how.Takes = &TakesTag;
    how.Shown = [v](const TIONodeData* rec) { return v->IsShown(rec); };
    how.Ask = [v](TIONodeData* rec, std::function<void(bool)> done) { v->AskDuplicate(rec, std::move(done)); };
    how.Busy = [v] { return v->Running.load(); };
    how.Begin = [v] { v->vst->setUpdatesEnabled(false); };
    return how;
}

// Walks walk from index from on. A group stands for all its tags and the rest of the selection
// is not visited. A tag shown already is asked about: the walk stops there and goes on with the
// operator's answer.
void WalkTags(const TTagWalk& how, std::vector<TIONodeData*> walk, size_t from, IDAQTree* source);

}  // namespace screens
