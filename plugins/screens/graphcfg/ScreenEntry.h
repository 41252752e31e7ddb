/*
 * Connects the host's entry interface to one view widget. InitInformForm builds the property rows,
 * Connect creates or adopts the view and wires its events, and configuration, run and language
 * calls are then passed on to it. Data flows both ways between rows and view: ReadConfig copies
 * the view's values into the rows, and OwnPropertyChange puts edited rows into the view. Until
 * Connect or PD_CREATE_VIEW has made a view, the calls that need one do nothing or report failure.
 */
#pragma once
// The entry object a graph screen shares with the others: its property rows, its window inside
// the host's workspace, the host's sub-commands and the run calls turned into calls on the view.
// TTraits gives what differs per screen: the view class, the type id, the row name, the language
// section and where the property captions sit in it.
#include "FormRUI.h"
#include "MapPoller.h"
#include "PinzVqx.h"

#include <QPointer>

#include <cstdlib>
#include <string>

class IProjectTree;

namespace screens {

// Must equal the index of the row InitInformForm adds after the header rows, as ReadConfig and
// OwnPropertyChange find the interval by this number.
inline constexpr int ROW_UPDATE_INTERVAL = 5;

template <typename TTraits>
class TScreenEntry : public ClsInterfaceBase {
public:
    using TView = typename TTraits::TView;

    TScreenEntry() = default;
    ~TScreenEntry() override { delete View.data(); }  // the view stops its worker and frees its rows

    // The entry deletes the view, but a parent widget may destroy it earlier. The QPointer then
    // turns null, so the delete does no harm and the tests of View in the methods below hold.
    QPointer<TView> View;

    void InitInformForm() override
    {
        // A second call must not add the rows again, since rows are found by index.
        if (Rows.Count > 0)
            return;
        BuildHeaderRows(TTraits::kName);
        for (TPropValue* r : Rows) {
            r->ItemIndex = -1;
            r->Expanded = true;
        }
        TPropValue* interval = AddOwnRow(pkEdit, "Update Interval", "1000");
        interval->SetUnit("msec");
        interval->Expanded = true;
    }

    // The owner counts only when a view is created; an existing view comes back with the parent it
    // has.
    TView* EnsureView(QWidget* owner)
    {
        if (!View)
            View = new TView(owner);
        return View;
    }

    bool Connect(void* arg) override
    {
        QWidget* host = Owner ? Owner->Info.HostControl : nullptr;
        TView* v = EnsureView(host);
        // A view made by PD_CREATE_VIEW has no parent yet and is moved into the host here.
        // setParent hides a widget, so it is not called when the parent is already right.
        if (host && v->parentWidget() != host)
            v->setParent(host);
        v->UpdateParentRect();
        v->Owner = Owner;
        v->OnFormActive = TActiveEvent::Of<&TScreenEntry::DoActive>(this);
        v->OnPropChangeResult = OnPropChange;
        // When given, arg points to a pointer that receives the view.
        if (arg)
            *static_cast<void**>(arg) = v;
        // Comes after the owner and the events are set, so the view is fully wired by the time its
        // run state is reset.
        v->ResetRun();
        return true;
    }

    // Ends the view but not the entry: the rows stay, and a later Connect builds a new view.
    void Disconnect() override
    {
        delete View.data();
        View = nullptr;
    }

    bool DAQRun(TDaqRunType) override { return View ? View->DAQRun() : false; }
    void DAQStop(TDaqRunType) override
    {
        if (View)
            View->DAQStop();
    }

    void ReadConfig(TXmlNode node, TPinReadType) override
    {
        if (!View)
            return;
        // The view reads first and the rows are filled from it, so they show the values the view
        // took and not the raw text of the file. Names are cut to 256 bytes.
        View->ReadConfig(node);
        if (TPropValue* r = Row(ROW_NAME))
            r->SetValue(View->GetCaption().substr(0, 256));
        if (TPropValue* r = Row(ROW_UPDATE_INTERVAL))
            r->SetValue(std::to_string(View->UpdateInterval.load()));
    }

    void WriteConfig(TXmlNode node) override
    {
        if (!node)
            return;
        // The element holds this screen's settings only, so writing twice never doubles them.
        while (node.first_child())
            node.remove_child(node.first_child());
        // The type is written even without a view, in which case it is the element's whole
        // content.
        node.append_child("ID").text().set(TTraits::kType);
        if (View)
            View->WriteConfig(node);
    }

    // Renames the rows from the view's language texts, with CaptionText mapping a row index to a
    // text index. A row whose text lies past the end of the list keeps its name.
    void SetPropCaptions()
    {
        if (!View)
            return;
        for (int j = 0; j < Rows.Count; ++j) {
            const int k = TTraits::CaptionText(j);
            if (k < View->LangTexts.Count)
                Rows.Items[j]->SetName(View->LangTexts.Items[k].substr(0, 256));
        }
    }

    // Cmd decides what Data means: an XML node, a tree, a pointer to an event, or a slot for the
    // answer. Each cast below must match the type the host passes for that command.
    void OnPinDevice(TPinDevice* d) override
    {
        switch (d->Cmd) {
        case PD_GET_POPUP_MENU: d->Data = nullptr; break;
        case PD_SET_LANGUAGE:
        case PD_CHANGE_LANGUAGE:
            if (View) {
                View->SetLanguage(TXmlNode(static_cast<pugi::xml_node_struct*>(d->Data)));
                // Only the first setting of the language puts the screen's name from the texts
                // into the name row; a later change leaves the name alone and renames just the
                // captions.
                if (d->Cmd == PD_SET_LANGUAGE && View->LangTexts.Count > 0)
                    if (TPropValue* r = Row(ROW_NAME))
                        r->SetValue(View->LangTexts.Items[0].substr(0, 256));
                SetPropCaptions();
            }
            break;
        case PD_SET_IO_TREE:
            if (View)
                View->SetIOTree(static_cast<IDAQTree*>(d->Data));
            break;
        case PD_SET_CLOSE_EVENT:
            if (View) {
                // Data goes in as a pointer to the close event and comes out as the view. Without
                // an event the present OnClose stays.
                if (d->Data)
                    View->OnClose = *static_cast<typename TView::TCloseEvent*>(d->Data);
                View->RuiNode = d->Arg1;
                View->RuiTree = reinterpret_cast<IProjectTree*>(d->Arg2);
                // The cast comes before the conversion to void*, so the address handed out is that
                // of the TFormRUI part, which may differ from the view's own.
                d->Data = static_cast<TFormRUI*>(View.data());
            }
            break;
        case PD_SET_SELECT_EVENT:
            if (View && d->Data)
                View->OnSelect = *static_cast<TActiveEvent*>(d->Data);
            break;
        case PD_CREATE_VIEW: EnsureView(nullptr); break;
        default: break;
        }
    }

    void OnSendParam(const TPinzSendParam* param) override
    {
        if (param->Code == SP_IO_DELETED && View)
            View->DeleteIO(static_cast<TIONodeData*>(param->Data));
    }

protected:
    // Applies an edited name or interval to the view. Other rows return before the report, so the
    // host hears of these two alone, and only for traits that ask for it. The report carries
    // pctListChanged whatever kind came in.
    TPropChangeResult OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*) override
    {
        if (!row || (TTraits::kEditsOnly && kind != pctEdit))
            return pcrOk;
        if (index == ROW_NAME) {
            if (View)
                View->SetCaption(row->Value);
        } else if (index == ROW_UPDATE_INTERVAL) {
            if (View)
                View->UpdateInterval = IntervalOf(row->Value);
        } else {
            return pcrOk;
        }
        if (TTraits::kReportsEdits && OnPropChange)
            OnPropChange(row, index, pctListChanged, nullptr);
        return pcrOk;
    }

private:
    // The view's argument is dropped; the host is told which owner became active.
    void DoActive(void*)
    {
        if (OnActive)
            OnActive(Owner);
    }
};

}  // namespace screens
