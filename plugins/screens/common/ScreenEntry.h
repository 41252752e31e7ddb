#pragma once
// The entry object every runtime screen shares: its property rows, its window inside the host's
// workspace, the host's sub-commands and the run calls turned into calls on the view.
// TTraits gives what differs per screen: the view class, the type id, the row name, where the
// property captions sit among the language texts and how row edits are taken. A screen with
// rows of its own derives and overrides the hooks.
#include "FormRUI.h"
#include "MapPoller.h"
#include "PinzVqx.h"
#include "ScreenCommon.h"

#include <QPointer>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

class IProjectTree;

namespace screens {

inline constexpr int ROW_UPDATE_INTERVAL = 5;

// What most screens' traits leave as it is.
struct TEntryDefaults {
    // "Name" and "Update Interval" act on edits only, and tell the host of each change.
    static constexpr bool kEditsOnly = true;
    static constexpr bool kReportsEdits = true;
    // The property category of "Update Interval".
    static constexpr int kIntervalCategory = 0;
    // The language section the row captions are read from; none: the view's own texts.
    static constexpr const char* kSection = nullptr;
    // The view is made when settings are read or written before the screen is connected.
    static constexpr bool kSettingsMakeView = false;
    // The "ID" row shows the plug-in's type id, not the instance's dynamic id.
    static constexpr bool kIdRowShowsType = false;
    // How the view keeps "Update Interval".
    template <typename TView>
    static int IntervalOfView(const TView& v)
    {
        return v.UpdateInterval.load();
    }
    template <typename TView>
    static void SetViewInterval(TView& v, int ms)
    {
        v.UpdateInterval = ms;
    }
    // How the view starts and stops reading.
    template <typename TView>
    static bool Run(TView& v)
    {
        return v.DAQRun();
    }
    template <typename TView>
    static void Stop(TView& v)
    {
        v.DAQStop();
    }
};

template <typename TTraits>
class TScreenEntry : public ClsInterfaceBase {
public:
    using TView = typename TTraits::TView;

    TScreenEntry() = default;
    ~TScreenEntry() override { delete View.data(); }  // the view stops its worker and frees its rows

    QPointer<TView> View;
    TXmlNode LangNode;  // the language node last handed over

    void InitInformForm() override
    {
        BuildPropertyList();
        if (View)
            View->Owner = Owner;
    }

    void SetDynamicID() override
    {
        if constexpr (TTraits::kIdRowShowsType) {
            if (TPropValue* r = Row(ROW_ID))
                r->SetValue(std::to_string(TTraits::kType));
        } else {
            ClsInterfaceBase::SetDynamicID();
        }
    }

    // The header rows and "Update Interval".
    virtual void BuildPropertyList()
    {
        if (Rows.Count > 0)
            return;
        BuildHeaderRows(TTraits::kName);
        for (TPropValue* r : Rows) {
            r->ItemIndex = -1;
            r->Expanded = true;
        }
        TPropValue* interval = AddOwnRow(pkEdit, "Update Interval", "1000");
        interval->SetUnit("msec");
        interval->Category = TTraits::kIntervalCategory;
        interval->Expanded = true;
    }

    TView* EnsureView(QWidget* owner)
    {
        if (!View)
            View = MakeView(owner);
        return View;
    }

    bool Connect(void* arg) override
    {
        QWidget* host = Owner ? Owner->Info.HostControl : nullptr;
        TView* v = EnsureView(host);
        if (host && v->parentWidget() != host)
            v->setParent(host);
        v->UpdateParentRect();
        v->Owner = Owner;
        v->OnFormActive = TActiveEvent::Of<&TScreenEntry::DoActive>(this);
        v->OnPropChangeResult = OnPropChange;
        if (arg)
            *static_cast<void**>(arg) = v;
        return StartView(*v);
    }

    void Disconnect() override
    {
        if (View)
            TTraits::Stop(*View);
        delete View.data();
        View = nullptr;
    }

    bool DAQRun(TDaqRunType) override { return View ? TTraits::Run(*View) : false; }
    void DAQStop(TDaqRunType) override
    {
        if (View)
            TTraits::Stop(*View);
    }

    void ReadConfig(TXmlNode node, TPinReadType) override
    {
        TView* v = TTraits::kSettingsMakeView ? EnsureView(nullptr) : View.data();
        if (!v)
            return;
        v->ReadConfig(node);
        FollowView(*v);
    }

    void WriteConfig(TXmlNode node) override
    {
        if (!node)
            return;
        // The element holds this screen's settings only, so writing twice never doubles them.
        while (node.first_child())
            node.remove_child(node.first_child());
        node.append_child("ID").text().set(TTraits::kType);
        if (TView* v = TTraits::kSettingsMakeView ? EnsureView(nullptr) : View.data())
            v->WriteConfig(node);
    }

    // Names the rows in the language last handed over.
    virtual void SetPropCaptions()
    {
        const std::vector<std::string> texts = CaptionTexts();
        for (int j = 0; j < Rows.Count; ++j) {
            const int k = TTraits::CaptionText(j);
            if (k >= 0 && k < int(texts.size()))
                Rows.Items[j]->SetName(texts[size_t(k)].substr(0, 256));
        }
    }

    void OnPinDevice(TPinDevice* d) override
    {
        switch (d->Cmd) {
        case PD_GET_POPUP_MENU: d->Data = nullptr; break;
        case PD_SET_LANGUAGE:
        case PD_CHANGE_LANGUAGE: TakeLanguage(TXmlNode(static_cast<pugi::xml_node_struct*>(d->Data)), d->Cmd == PD_SET_LANGUAGE); break;
        case PD_SET_IO_TREE:
            if (View)
                View->SetIOTree(static_cast<IDAQTree*>(d->Data));
            break;
        case PD_SET_CLOSE_EVENT:
            if (View) {
                if (d->Data)
                    View->OnClose = *static_cast<typename TView::TCloseEvent*>(d->Data);
                View->RuiNode = d->Arg1;
                View->RuiTree = reinterpret_cast<IProjectTree*>(d->Arg2);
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
    virtual TView* MakeView(QWidget* owner)
    {
        // A view that shows the entry's rows is handed them.
        if constexpr (std::is_constructible_v<TView, QWidget*, TPropList*>)
            return new TView(owner, &Rows);
        else
            return new TView(owner);
    }
    // The last step of Connect; false refuses the connection.
    virtual bool StartView(TView& v)
    {
        if constexpr (requires { v.ResetRun(); })
            v.ResetRun();
        return true;
    }
    // The rows take what the view read.
    virtual void FollowView(TView& v)
    {
        if (TPropValue* r = Row(ROW_NAME))
            r->SetValue(v.GetCaption().substr(0, 256));
        if (TPropValue* r = Row(ROW_UPDATE_INTERVAL))
            r->SetValue(std::to_string(TTraits::IntervalOfView(v)));
    }

    TPropChangeResult OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*) override
    {
        if (!row || (TTraits::kEditsOnly && kind != pctEdit))
            return pcrOk;
        if (index == ROW_NAME) {
            if (View)
                View->SetCaption(row->Value);
        } else if (index == ROW_UPDATE_INTERVAL) {
            if (View)
                TTraits::SetViewInterval(*View, IntervalOf(row->Value));
        } else {
            return pcrOk;
        }
        if (TTraits::kReportsEdits && OnPropChange)
            OnPropChange(row, index, pctListChanged, nullptr);
        return pcrOk;
    }

private:
    std::vector<std::string> CaptionTexts() const
    {
        if constexpr (TTraits::kSection != nullptr) {
            return gridpanel::SectionTexts(LangNode, TTraits::kSection);
        } else {
            if (!View)
                return {};
            return std::vector<std::string>(View->LangTexts.begin(), View->LangTexts.end());
        }
    }

    void TakeLanguage(TXmlNode node, bool first)
    {
        LangNode = node;
        if (View) {
            View->SetLanguage(node);
            if (first)
                if (TPropValue* r = Row(ROW_NAME)) {
                    // Screens with texts of their own show the view's caption; the others text 0.
                    if constexpr (TTraits::kSection != nullptr)
                        r->SetValue(View->GetCaption().substr(0, 256));
                    else if (View->LangTexts.Count > 0)
                        r->SetValue(View->LangTexts.Items[0].substr(0, 256));
                }
        }
        SetPropCaptions();
    }

    void DoActive(void*)
    {
        if (OnActive)
            OnActive(Owner);
    }
};

}  // namespace screens
