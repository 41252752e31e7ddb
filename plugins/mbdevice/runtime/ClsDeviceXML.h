#pragma once
// One device of the Modbus device plug-in: the description file the catalogue names, read into
// one description per "Version" child (or "Params"), and the host objects its units use.
#include "DeviceXMLData.h"
#include "_HPinDevice.h"
#include "model/ClsDeviceBase.h"

#include <pugixml.hpp>

#include <string>

class TPinzVqx;
class TWzTrace;
class TClsValueList;

namespace mbdev {

// Most descriptions one device file may hold: far above any device family's models. Each costs a
// whole model, so a file with more is refused before any is built.
inline constexpr int kMaxDescriptions = 1000;

class TDeviceXML {
public:
    TDeviceXML();
    ~TDeviceXML();
    TDeviceXML(const TDeviceXML&) = delete;
    TDeviceXML& operator=(const TDeviceXML&) = delete;

    TTList<TDeviceBase*> Bases;
    std::string FilePath;
    intptr_t Node = 0;
    pugi::xml_node Language;
    TClsValueList* PropertyGrid = nullptr;
    // The plug-in's rows the grid shows for the device's units: their lock is theirs alone.
    const TPropList* GridRows = nullptr;
    TTList<std::string>* Texts = nullptr;
    TDeviceXMLData* Catalogue = nullptr;
    TDeviceEvent OnDeviceEvent;
    uint8_t Running = 0;
    void* LuaEditModule = nullptr;
    std::string LuaEditPath;
    TRuiAddedEvent OnDeviceNotify;
    void* IOTree = nullptr;
    pugi::xml_document* Document = nullptr;
    TUnitIOListEvent OnIOEvent;
    TPinzVqx* Instance = nullptr;
    TWzTrace* Trace = nullptr;
    TTList<std::string>* TextList = nullptr;
    // Why the last Load refused the file unread (its size, no regular file, too many
    // descriptions); else empty.
    std::string LoadError;

    // Reads the description file. False when it is missing, does not parse, or one of its
    // descriptions cannot be read; the failure is traced and, with a trace object, reported.
    bool Load(const std::string& path);
    void SetRunning(bool running);
    void SetTexts(TTList<std::string>* texts);
    void SetOnDeviceNotify(TRuiAddedEvent ev) { OnDeviceNotify = ev; }
    void SetInfoRows(TPropList* rows);
    TPropList* GetInfoRows() const;
    TPropChangeResult AcceptChange(TPropValue*, int, TPropChangeType, void*) { return pcrOk; }
    // The first description, or null for an entry without any.
    TDeviceBase* FirstBase() const { return Bases.Count ? Bases.Items[0] : nullptr; }

private:
    void Report(const std::string& text);
    void Warn(const std::string& text);
};

}  // namespace mbdev
