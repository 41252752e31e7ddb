#pragma once
// A row of the IO list or the DAQ list tree: it owns its node record, freed with the row.
#include "IONodeData.h"

#include <QTreeWidgetItem>

#include <memory>

namespace vqx::daq {

class TNodeItem : public QTreeWidgetItem {
public:
    explicit TNodeItem(std::unique_ptr<TIONodeData> record) : Record(std::move(record))
    {
        if (!Record->TreeNode)  // a DAQ-list tag keeps the IO list's row
            Record->TreeNode = this;
    }
    std::unique_ptr<TIONodeData> Record;
    int Order = 0;  // position when added: rows that are not compared keep it

    // The row a record's TreeNode names.
    static QTreeWidgetItem* ItemOf(void* node) { return static_cast<TNodeItem*>(node); }

    static TIONodeData* RecordOf(const QTreeWidgetItem* item)
    {
        auto* n = dynamic_cast<const TNodeItem*>(item);
        return n ? n->Record.get() : nullptr;
    }
};

}  // namespace vqx::daq
