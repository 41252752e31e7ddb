/*
 * Turns the host's calls into work on a single page window, which does the reading, display and
 * storage. The window is made by EnsureView and held in a QPointer, so View turns null if Qt
 * deletes the window, and the calls that do not create it do nothing then. Owner, Tag and
 * OnPropChange may be set after construction and are therefore handed to the window again by later
 * calls. Device commands arrive through OnPinDevice and leave their callbacks in the window for
 * the run that DAQRun starts. Property rows are addressed by position.
 */
#include "ClsInterface.h"
#include "NumberText.h"

#include "ClsValueList.h"
#include "RunKinds.h"

#include <QSpinBox>

#include <algorithm>

#include <cstdlib>

namespace qpx {

namespace {

int NumberOr(const char* text, int fallback) { return text ? TypedIntOr(text, fallback) : fallback; }

}  // namespace

ClsInterface::ClsInterface()
{
    BuildPropertyList();
    EnsureView();
}

ClsInterface::~ClsInterface()
{
    // The window goes first: it stops its loop and frees the tag links.
    delete View.data();
}

// Called by the constructor and again by InitInformForm; the count check keeps the rows from being
// added twice. The order of the own rows has to follow TQPXRow, because PropertyChange tells rows
// apart by index.
void ClsInterface::BuildPropertyList()
{
    if (Rows.Count > 0)
        return;
    BuildHeaderRows("QPX");
    AddOwnRow(pkEdit, "Digit Num", "10");
    AddOwnRow(pkEdit, "Update Interval", "500");
    AddOwnRow(pkColorList, "Bottom Color", "clBlack", {"clBlack", "Edit..."});
    AddOwnRow(pkColorList, "LED InActive Color", "clGreen", {"clGreen", "Edit..."});
    AddOwnRow(pkColorList, "LED Active Color", "clLime", {"clLime", "Edit..."});
}

// Returns the existing window or makes a new one, so the result is not null. Without an Owner the
// window starts with no parent.
TfrmQPXSet* ClsInterface::EnsureView()
{
    if (!View) {
        QWidget* host = Owner ? Owner->Info.HostControl : nullptr;
        View = new TfrmQPXSet(host);
        // The window keeps a pointer to this object's rows, so it must not outlive the object; the
        // destructor sees to that.
        View->Rows = &Rows;
        View->Pinz = Owner;
        View->OnPropChange = OnPropChange;
        View->Tag = Tag;
    }
    return View;
}

void ClsInterface::InitInformForm()
{
    BuildPropertyList();
    if (View) {
        View->Pinz = Owner;
        View->OnPropChange = OnPropChange;
    }
}

bool ClsInterface::Connect(void* arg)
{
    TfrmQPXSet* v = EnsureView();
    v->Pinz = Owner;
    v->OnPropChange = OnPropChange;
    v->Attach();
    // The pointer goes out as TFormRUI* through a void*, so the receiver has to read it back as
    // that same type; the cast makes any base offset right.
    if (arg)
        *static_cast<void**>(arg) = static_cast<TFormRUI*>(v);
    return true;
}

void ClsInterface::Disconnect()
{
    if (View)
        View->StopDisplay(true);
}

// Kind 0 starts nothing. A missing window is not created here: the result is false.
bool ClsInterface::DAQRun(TDaqRunType kind)
{
    if (kind == 0 || !View)
        return false;
    View->OnPropChange = OnPropChange;
    return View->StartDisplay();
}

void ClsInterface::DAQStop(TDaqRunType kind)
{
    if (kind != 0 && View)
        View->StopDisplay();
}

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType kind)
{
    if (!View)
        return;
    View->ReadConfig(node, kind);
    // For a nonzero kind the name row takes over the caption, so the list agrees with what was
    // just read.
    if (kind != 0)
        if (TPropValue* r = Row(QROW_NAME))
            r->SetValue(View->GetCaption());
}

void ClsInterface::WriteConfig(TXmlNode node)
{
    if (!node || !View)
        return;
    // Old children are removed first, so saving twice into one node does not leave two sets; the
    // node's attributes stay.
    while (node.first_child())
        node.remove_child(node.first_child());
    View->WriteConfig(node);
}

TPropChangeResult ClsInterface::PropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    if (!row || !View)
        return pcrOk;
    switch (index) {
    case QROW_NAME:
        if (kind == pctEdit) {
            View->SetCaption(row->Value);
            if (OnPropChange)
                OnPropChange(row, index, pctListChanged, nullptr);
        }
        return pcrOk;
    case QROW_ABOUT: return kind == pctButton || kind == pctDblClick ? pcrShowInform : pcrOk;
    case QROW_DIGIT:
        if (kind == pctEdit || kind == pctSelect)
            View->Editor->seDigit->setValue(std::clamp(NumberOr(row->Value, 500), 1, 24));
        return pcrOk;
    case QROW_INTERVAL:
        // The interval is held to 50 to 10000: a typed 20 becomes 50 and 20000 becomes 10000. A
        // row without text gives 500.
        if (kind == pctEdit || kind == pctSelect)
            View->Editor->seInterval->setValue(std::clamp(NumberOr(row->Value, 500), 50, 10000));
        return pcrOk;
    case QROW_BOTTOM_COLOR:
    case QROW_INACTIVE_COLOR:
    case QROW_ACTIVE_COLOR: {
        // A chosen list item goes before the typed text; an ItemIndex of -1 means that the row's
        // Value counts.
        const std::string text = row->ItemIndex >= 0 ? row->SelectedItem() : std::string(row->Value);
        auto apply = [&] {
            TColor c = 0;
            if (!StringToColor(text, c))
                return;
            // ApplyLedColors takes all three colours, so the current ones are read back and just
            // the edited one is replaced. A text that is no colour has returned by now and changes
            // nothing.
            TColor bg = QColorToColor(View->ledLabelQPX->Background());
            TColor unlit = QColorToColor(View->ledLabelQPX->Unlit());
            TColor lit = QColorToColor(View->ledLabelQPX->Lit());
            (index == QROW_BOTTOM_COLOR ? bg : index == QROW_INACTIVE_COLOR ? unlit : lit) = c;
            View->ApplyLedColors(bg, unlit, lit);
        };
        if (kind == pctEdit || kind == pctSelect) {
            // "Edit..." is a command, not a colour: the selection is cleared so that the dialog's
            // result is later read from Value, and the host is asked to open the dialog.
            if (text == "Edit...") {
                row->ItemIndex = -1;
                return pcrColorDialog;
            }
            apply();
            row->SetValue(text);
            return pcrRepaint;
        }
        if (kind == pctDialog) {
            apply();
            return pcrOk;
        }
        if (kind == pctDblClick) {
            row->ItemIndex = -1;
            return pcrColorDialog;
        }
        if (text == "Edit...") {
            row->ItemIndex = -1;
            return pcrColorDialog;
        }
        return pcrOk;
    }
    default: return pcrOk;
    }
}

void ClsInterface::OnPinDevice(TPinDevice* d)
{
    // The page writes only in the view phase: the device's acquisition kind is not its own.
    if (AnswerRunKinds(d, RunKindBit(drtView)))
        return;
    TfrmQPXSet* v = EnsureView();
    switch (d->Cmd) {
    case PD_GET_POPUP_MENU: d->Data = nullptr; break;
    case PD_SET_OWNER:
        // Tag is stored here as well as in the window, so that a window EnsureView makes later
        // gets it too.
        Tag = static_cast<TTagedRUIPin*>(d->Data);
        v->Tag = Tag;
        if (Tag && Tag->OwnerList)
            v->SetCaption("QPX #" + std::to_string(*static_cast<const int*>(Tag->OwnerList)));
        break;
    case PD_SET_LANGUAGE:
    case PD_CHANGE_LANGUAGE: v->SetLanguage(TXmlNode(static_cast<pugi::xml_node_struct*>(d->Data))); break;
    case PD_SET_IO_TREE: v->SetIOTree(static_cast<IDAQTree*>(d->Data)); break;
    case PD_SET_CLOSE_EVENT:
        // Data serves both ways: the close event has to be copied out before Data is overwritten
        // with the window's pointer below.
        if (d->Data)
            v->OnHostClose = *static_cast<TCloseEvent*>(d->Data);
        v->RuiNode = d->Arg1;
        v->RuiTree = reinterpret_cast<IProjectTree*>(d->Arg2);
        d->Data = static_cast<TFormRUI*>(v);
        break;
    case PD_SET_WRITE_EVENT:
        // The text lives with the sender: keep a copy.
        v->HasRetryText = d->Arg1 != 0;
        v->RetryText = d->Arg1 ? reinterpret_cast<const char*>(d->Arg1) : "";
        // A null Data leaves the write event set earlier in place; the commands below treat their
        // callbacks the same way.
        if (d->Data)
            v->WriteEvent = *static_cast<TIOWriteEvent*>(d->Data);
        if (d->Arg2)
            v->MasterTimeout = *reinterpret_cast<const TMasterTimeoutQuery*>(d->Arg2);
        break;
    case PD_SET_UNIT_INFO:
        if (d->Data)
            v->FrameTime = static_cast<const TPageUnitInfo*>(d->Data)->FrameTime;
        break;
    case PD_SET_LOCK_EVENT:
        if (d->Data)
            v->OnLock = *static_cast<TPortLockEvent*>(d->Data);
        break;
    case PD_SET_UNLOCK_EVENT:
        if (d->Data)
            v->OnUnlock = *static_cast<TPortUnlockEvent*>(d->Data);
        break;
    case PD_SET_OWNER_EVENT:
        if (d->Data)
            v->OnOwnerNotify = *static_cast<TCheckResultEvent*>(d->Data);
        break;
    case PD_SET_SELECT_EVENT:
        if (d->Data)
            v->OnSelect = *static_cast<TActiveEvent*>(d->Data);
        break;
    default: break;
    }
}

void ClsInterface::OnSendParam(const TPinzSendParam* param)
{
    // A deleted point matters only to an existing window, so none is made for it.
    if (param->Code == SP_IO_DELETED && View)
        View->DeleteIO(static_cast<TIONodeData*>(param->Data));
}

}  // namespace qpx
