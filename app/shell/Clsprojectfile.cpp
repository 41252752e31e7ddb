#include "Clsprojectfile.h"

#include "FormMySystem.h"
#include "FormProject.h"
#include "XmlSaveWhole.h"

namespace vqx::app {

bool TProjectFile::Save(const std::string& path)
{
    FDoc.reset();
    auto decl = FDoc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = FDoc.append_child("Veltrisan");
    root.append_attribute("xmlns") = "http://www.w3.org/2001/XMLSchema-instance";
    pugi::xml_node project = root.append_child("Project");
    pugi::xml_node general = project.append_child("General");
    pugi::xml_node system = project.append_child("System");
    pugi::xml_node workSpace = project.append_child("WorkSpace");
    pugi::xml_node uiList = project.append_child("UIList");
    project.append_child("Layout");
    if (System)
        System->WriteXML(system);
    if (Project)
        Project->WriteGeneral(general, uiList, workSpace);
    std::string why;
    if (!vqx::SaveXmlWhole(FDoc, path, &why)) {
        LastError = path + " cannot be written : " + why;
        return false;
    }
    FFileName = path;
    return true;
}

bool TProjectFile::Load(const std::string& path)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result r = doc.load_file(path.c_str());
    if (!r) {
        LastError = path + " : " + r.description();
        return false;
    }
    FDoc.reset(doc);
    pugi::xml_node root = FDoc.document_element();
    pugi::xml_node project = root.child("Project");
    FLoadedInPart.clear();
    vqx::host::TLoadShortfall refused;
    if (Project)
        Project->ClearProject();
    if (System)
        refused += System->ReadXML(project.child("System"));
    if (Project)
        refused += Project->ReadGeneral(project.child("General"), project.child("UIList"), project.child("WorkSpace"));
    // Parts left out are not in the project: under the file's name a Save would write the
    // smaller project over the file.
    if (refused.OutOfMemory > 0)
        FLoadedInPart = "out of memory";
    // A library of the plug-in folder that could not be loaded is named, with the loader's reason
    // (a library it needs that is missing): the plug-in is installed, but did not load.
    if (refused.NotInstalled > 0)
        FLoadedInPart += (FLoadedInPart.empty() ? "" : " and ") +
                         (refused.NotLoaded.empty() ? std::string("a plug-in it names is not installed") : refused.NotLoaded);
    FFileName = FLoadedInPart.empty() ? path : std::string();
    return true;
}

}  // namespace vqx::app
