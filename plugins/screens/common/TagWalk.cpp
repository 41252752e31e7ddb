/*
 * Recognises tag drags and feeds the dropped records one by one to a screen's callbacks. A
 * question suspends the walk: its answer calls WalkTags again at the next index with the selection
 * it captured, so no loop waits for the operator.
 */
#include "TagWalk.h"

#include "IOList.h"

#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

namespace screens {

bool IsTagDrag(const QDropEvent* e, IDAQTree* tree)
{
    return e && e->mimeData() && e->mimeData()->hasFormat(kDAQTagsMime) && tree &&
           tree->TreeTag() == IDAQTree::kTreeTag && e->source() == tree->View();
}

bool TakesTag(const TIONodeData* rec) { return rec && rec->IOPoint && rec->IOPoint->SignalKind != 5; }

void WalkTags(const TTagWalk& how, std::vector<TIONodeData*> walk, size_t from, IDAQTree* source)
{
    if (how.Begin)
        how.Begin();
    for (size_t i = from; i < walk.size(); ++i) {
        TIONodeData* rec = walk[i];
        if (!rec)
            continue;
        if (rec->NodeKind == TIONodeData::Group) {
            walk = source ? source->Tags(rec) : std::vector<TIONodeData*>();
            // The loop's ++i wraps this to 0, so the group's tags are walked from the first.
            i = size_t(-1);
            continue;
        }
        if (!how.Takes(rec))
            continue;
        if (how.Shown(rec)) {
            how.Ask(rec, [how, walk, i, source, rec](bool add) {
                // A dropped answer ends the walk as well: the tags after rec are not added either.
                if (how.Busy())
                    return;
                if (add)
                    how.Add(rec);
                WalkTags(how, walk, i + 1, source);
            });
            break;
        }
        how.Add(rec);
    }
    if (how.End)
        how.End();
}

}  // namespace screens
