#pragma once
// The devices of one device plug-in instance with their units, and what every device plug-in
// does alike with them: finding a unit or device by its tree node, deleting with everything
// that points into it forgotten first, and the host's commands that only hand out or set fields
// of units. Each plug-in keeps what is its own (selection, menus, adding, the project element).
//
// TTraits gives the plug-in's types and fields:
//   using TDevice (a record with TTList<TUnit*> Units), using TUnit (with intptr_t Node and
//   std::string ModelName);
//   static auto* Object(const TDevice&)          the device object (with intptr_t Node)
//   static const std::string& Path(const TDevice&)  its description file
//   static double* Progress(TUnit&), static void* Handle(TUnit&)   what PD_GET_PROGRESS and
//                                                 PD_GET_UNIT_HANDLE hand out
//   static void Log(TUnit&, TLogSaveParam*)       a log request to one unit
//   static void Describe(TUnit&, TPinUnitInfo&)   the unit's own fields of PD_GET_UNIT_INFO:
//                                                 Address, IOList, StateRef, SetLinkData
#include "IOList.h"
#include "TTList.h"
#include "Tracedaq.h"
#include "_HPinDevice.h"

#include <pugixml.hpp>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

// A whole decimal integer of a project element; false (value unchanged) for anything else.
inline bool ConfigInt(const char* text, int& value)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != 0 || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

// A unit element's "IO" children: each point in the DAQ list with its index and texts.
inline void WriteDaqSelection(pugi::xml_node unit, const TTList<TIOList>& points)
{
    for (int i = 0; i < points.Count; ++i) {
        const TIOList& io = points.Items[i];
        if (io.InDaqList != 1)
            continue;
        pugi::xml_node e = unit.append_child("IO");
        e.append_attribute("Source") = i;
        e.append_child("TagName").text() = io.TagName.c_str();
        e.append_child("Unit").text() = io.UnitText.c_str();
        e.append_child("Description").text() = io.Description.c_str();
        e.append_child("DecimalPoint").text() = io.Decimals;
    }
}

// One "IO" child read back into the point it names; one naming no point is passed over.
inline void ReadDaqSelection(pugi::xml_node io, TTList<TIOList>& points)
{
    int source = -1;
    if (!ConfigInt(io.attribute("Source").value(), source) || source < 0 || source >= points.Count)
        return;
    TIOList& point = points.Items[source];
    point.InDaqList = 1;
    point.TagName = io.child_value("TagName");
    const std::string unitText = io.child_value("Unit");
    if (!unitText.empty())
        point.UnitText = unitText;
    point.Description = io.child_value("Description");
    int decimals = 0;
    if (ConfigInt(io.child_value("DecimalPoint"), decimals))
        point.Decimals = decimals;
}

template <class TTraits>
class TDeviceEntry {
public:
    using TDevice = typename TTraits::TDevice;
    using TUnit = typename TTraits::TUnit;

    virtual ~TDeviceEntry() = default;

    TTList<TDevice*> Devices;  // owned, with their units

    TUnit* FindUnit(intptr_t node) const
    {
        for (TDevice* d : Devices)
            for (TUnit* u : d->Units)
                if (u->Node == node)
                    return u;
        return nullptr;
    }
    TDevice* FindDevice(intptr_t node) const
    {
        for (TDevice* d : Devices)
            if (TTraits::Object(*d)->Node == node)
                return d;
        return nullptr;
    }
    // f(unit) for every unit of every device, in device order and unit order.
    template <class F>
    void ForEachUnit(F f) const
    {
        for (TDevice* d : Devices)
            for (TUnit* u : d->Units)
                f(u);
    }

protected:
    // What the instance keeps of a unit or device about to be deleted is let go here.
    virtual void ForgetUnit(TUnit* unit) = 0;
    virtual void ForgetDevice(TDevice* device) = 0;
    // The device object is freed (the record and its units are the entry's).
    virtual void FreeDevice(TDevice& device) = 0;
    // Told before a unit is deleted, alone or with its device.
    virtual void UnitDeleting(TDevice&, TUnit&, bool /*withDevice*/) {}
    // The host's commands to empty the instance, delete a node and select one.
    virtual void SetInit() = 0;
    virtual void SetDelete(intptr_t node) = 0;
    // 0 the instance's own rows, 1 a device, 2 a unit.
    virtual int SetSelect(intptr_t node) = 0;
    // A read or write of all parameters is under way.
    virtual bool IsBusy() const = 0;
    // The pop-up menu (QMenu*) of the units.
    virtual void* UnitMenuHandle() const = 0;

    void DeleteUnitAt(TDevice* device, int index)
    {
        TUnit* u = device->Units.Items[index];
        ForgetUnit(u);
        device->Units.Delete(index);
        delete u;
    }
    void DeleteDeviceAt(int index)
    {
        TDevice* d = Devices.Items[index];
        ForgetDevice(d);
        for (int k = d->Units.Count - 1; k >= 0; --k) {
            UnitDeleting(*d, *d->Units.Items[k], true);
            DeleteUnitAt(d, k);
        }
        FreeDevice(*d);
        Devices.Delete(index);
        delete d;
    }
    void DeleteAllDevices()
    {
        for (int i = Devices.Count - 1; i >= 0; --i)
            DeleteDeviceAt(i);
    }
    enum TDeleted { dnNone, dnUnit, dnDevice };
    // Deletes the unit or the device of node.
    TDeleted DeleteNode(intptr_t node)
    {
        for (int i = Devices.Count - 1; i >= 0; --i) {
            TDevice* d = Devices.Items[i];
            for (int k = 0; k < d->Units.Count; ++k) {
                if (d->Units.Items[k]->Node != node)
                    continue;
                UnitDeleting(*d, *d->Units.Items[k], false);
                DeleteUnitAt(d, k);
                return dnUnit;
            }
            if (TTraits::Object(*d)->Node == node) {
                DeleteDeviceAt(i);
                return dnDevice;
            }
        }
        return dnNone;
    }

    // Answers the host commands every device plug-in answers alike; false for any other.
    bool SharedCommand(TPinDevice* d)
    {
        switch (d->Cmd) {
        case PD_INIT: SetInit(); return true;
        case PD_DELETE: SetDelete(d->Arg1); return true;
        case PD_SELECT:
            if (SetSelect(d->Arg1) == 2)
                d->Data = reinterpret_cast<void*>(intptr_t(1));
            if (IsBusy())
                d->Result = PD_RESULT_BUSY;
            return true;
        case PD_GET_UNIT_INFO: {
            auto* list = static_cast<TTList<TPinUnitInfo>*>(d->Data);
            TDevice* dev = FindDevice(d->Arg1);
            if (!dev || !list)
                return true;
            list->Clear();
            for (TUnit* u : dev->Units) {
                TPinUnitInfo info;
                info.NodeRef = &u->Node;
                info.Menu = UnitMenuHandle();
                info.UnitPluginState = TTraits::Handle(*u);
                info.TreeRef = reinterpret_cast<void**>(&u->Tree);
                info.ModelNameRef = &u->ModelName;
                info.UnitNameRef = &u->UnitName;
                info.ProgressRef = TTraits::Progress(*u);
                TTraits::Describe(*u, info);
                list->Add(info);
            }
            return true;
        }
        case PD_GET_DEVICE_NAMES:
            if (auto* names = static_cast<TTList<std::string>*>(d->Data))
                for (TDevice* x : Devices)
                    names->Add(TTraits::Path(*x));
            return true;
        case PD_SET_UNIT: {
            auto* keys = static_cast<TTList<intptr_t>*>(d->Data);
            TDevice* dev = FindDevice(d->Arg1);
            if (dev && keys)
                for (int j = 0; j < dev->Units.Count && j < keys->Count; ++j)
                    dev->Units.Items[j]->Node = keys->Items[j];
            return true;
        }
        case PD_LOG:
            if (d->Data) {
                auto* p = static_cast<TLogSaveParam*>(d->Data);
                ForEachUnit([p](TUnit* u) { TTraits::Log(*u, p); });
                TRACE_PLACE("ClsInterface::SendParam", "ClsInterface");
                TraceMessage(0, "data file : %d", p->Command);
            }
            return true;
        case PD_GET_CAPTION:
            if (TUnit* u = FindUnit(d->Arg1))
                d->Data = &u->ModelName;
            return true;
        case PD_GET_UNIT_HANDLE:
            if (TUnit* u = FindUnit(d->Arg1))
                d->Data = TTraits::Handle(*u);
            return true;
        case PD_GET_PROGRESS:
            if (TUnit* u = FindUnit(d->Arg1))
                d->Data = TTraits::Progress(*u);
            return true;
        default:
            return false;
        }
    }
};
