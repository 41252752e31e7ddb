/*
 * Builds the page's header rows and, on Connect, creates the image form on the host's window,
 * fills it from the unit's values and hands it to OpenWindow.
 */
#include "ClsInterface.h"

#include "FormZT8UserImage.h"
#include "HostWindow.h"
#include "UnitPages.h"

#include <QWidget>

namespace zt8page {

ClsInterface::ClsInterface()
{
    BuildHeaderRows("ZT8 RecMemBackup");
}

bool ClsInterface::Connect(void*)
{
    auto* form = new recorder::TfrmZT8UserImage(recorder::HostWindow(Owner ? Owner->Info.HostControl : nullptr));
    form->SetParentPinz(Owner ? Owner->Parent : nullptr);
    form->SetUnit(Unit.SlaveAddress, RunFlagPtr, Unit.ParamReading);
    form->SetLanguageNode(Unit.Language);
    OpenWindow(form);
    return true;
}

}  // namespace zt8page
