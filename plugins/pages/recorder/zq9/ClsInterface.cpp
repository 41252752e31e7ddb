/*
 * Opens the image window of the second family: Connect creates the form, hands it the page's write
 * callback, pointers and unit settings, and passes it to OpenWindow last.
 */
#include "ClsInterface.h"

#include "FormZQ9UserImage.h"
#include "HostWindow.h"
#include "UnitPages.h"

#include <QWidget>

namespace zq9page {

ClsInterface::ClsInterface()
{
    BuildHeaderRows("ZQ9 UserLogo");
}

bool ClsInterface::Connect(void*)
{
    // Without an Owner, HostWindow and SetMaster get null.
    auto* form = new recorder::TfrmZQ9UserImage(recorder::HostWindow(Owner ? Owner->Info.HostControl : nullptr));
    form->SetWriteRequest(WriteRequest);
    form->SetMaster(Owner ? Owner->Parent : nullptr);
    form->SetFrameTime(Unit.FrameTime);
    form->SetStatePtr(StatePtr);
    form->SetRunFlagPtr(RunFlagPtr);
    form->SetLanguageNode(Unit.Language);
    OpenWindow(form);
    return true;
}

}  // namespace zq9page
