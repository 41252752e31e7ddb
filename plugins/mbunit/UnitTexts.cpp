// Unit texts of instrument status words: 44 categories, each a list of unit names.
#include "UnitTexts.h"

#include <iterator>

namespace mbunit {

namespace {

// The position in a list is the index a caller passes, so index 3 here is "ppm". Inserting or
// reordering names changes what existing indexes mean; a new name belongs just before the closing
// nullptr, which GetUnitText needs to find the end. This list mixes kinds of quantity, and several
// of its names return in later lists at other positions.
const char* const kCat0[] = {"℃", "℉", "%", "ppm", "V", "mV", "mA", "Pa", "kPa", "pH", "psi", "kgf/㎠", "㎥/h", "mmHg", "mmH2O", "US1", "US2", "US3", "US4", "US5", "US6", "US7", "US8", "US9", "US0", nullptr};
// Names may repeat across lists: "rod" is index 18 here and index 16 among the areas of the next
// list, so a text alone does not tell its category.
const char* const kCat1[] = {"nm", "μm", "mm", "cm", "m", "km", "in(inch)", "ft(feet)", "yd(yard)", "mil", "mile", "A(옹스트롬)", "페르미", "parsec", "kiloParsec", "MegaParsec", "천문학단위", "fathom", "rod", "fulong", "US mile", "UK mile", "자", "리", "광년", "chain", "해리", nullptr};
const char* const kCat2[] = {"barn", "hm²", "nm²", "μm²", "mm²", "cm²", "m²", "km²", "in²", "ft²", "yd²", "mile²", "chain²", "acre(에이커)", "a(아르)", "ha(헥타아르)", "rod", "rood", "자²", "단보", "평", "정보", nullptr};
const char* const kCat3[] = {"cc", "ml", "cl", "cm³", "dl", "l", "m³", "gal(UK)", "gal(US)", "in³", "ft³", "yd³", "bbl(US)", "US bushel", "US liq pt", "US fl oz", "UK bushel", "UK pt", "UK fl oz", "quart", "배럴", "홉", "되", "말", nullptr};
// The order within a volume unit is not uniform: the gallons, litres and cubic metres start with
// the day, while the barrels have the hour at 25 and the day at 26.
const char* const kCat4[] = {"cm³/hr", "cm³/min", "cm³/sec", "ft³/hr", "ft³/min", "ft³/sec", "UK gal/day", "UK gal/hr", "UK gal/min", "UK gal/sec", "US gal/day", "US gal/hr", "US gal/min", "US gal/sec", "l/day", "l/hr", "l/min", "l/sec", "m³/day", "m³/hr", "m³/min", "m³/sec", "yd³/hr", "yd³/min", "yd³/sec", "bbl/hr", "bbl/day", nullptr};
// The month at index 10 carries its length of 30 days in its own text.
const char* const kCat5[] = {"femtosec", "picosec", "nsec", "μsec", "msec", "sec", "min", "hr", "일", "주", "월(30일)", "년", "decade", "century", "1000년", nullptr};
const char* const kCat6[] = {"cm/hr", "cm/min", "cm/sec", "ft/hr", "ft/min", "ft/sec", "m/hr", "m/min", "m/sec", "km/hr", "km/min", "km/sec", "mile/hr", "mile/min", "mile/sec", "inch/min", "inch/s", "yd/hr", "yd/m", "yd/s", "노트", "노트(UK)", "음속", "광속", nullptr};
const char* const kCat7[] = {"μg", "mg", "cg", "g", "kg", "ton", "UK ton", "US ton", "galton", "dyne", "grain", "carat", "lb", "ounce", "slug", "돈", "근", "관", nullptr};
const char* const kCat8[] = {"mg/m³", "g/cm³", "g/m³", "kg/m³", "lb/ft³", "lb/in³", "ounce/gal", "ton/yd³", "UK lb/gal", "US lb/gal", "ton/m³", "UK ton/yd³", "slug/m³", "slug/ft³", nullptr};
const char* const kCat9[] = {"dyne", "gf", "kgf", "J/cm", "J/m", "mN", "N", "kN", "lbf", "ouncef", "pdl", "UK tonf", "US tonf", nullptr};
// "N.m" stands here as energy at index 14 and again at index 0 of kCat23 as torque.
const char* const kCat10[] = {"amu", "BTU", "cal", "kcal", "dyne.cm", "erg", "eV", "keV", "MeV", "J", "kJ", "MJ", "GJ", "gf.cm", "N.m", "WH", "W.sec", "kWh", "MWh", "GWh", "lbf.in", "lbf.ft", "ouncef.in", "Hp.hr", "kgf.m", "PSh", "ft.pdl", "l.atm", nullptr};
const char* const kCat11[] = {"BTU/hr", "BTU/min", "BTU/sec", "cal/sec", "kcal/sec", "HP", "HP(Boiler)", "mW", "Watts", "kW", "MW", "lbf.ft/min", "lbf.ft/sec", "냉동톤", "PS", "erg/sec", "kgf.m/s", "kacl/hr", "kcal/min", "pdl.ft/s", "prony", "rt(ref ton)", "US rt(CTR)", nullptr};
// Shares "mmHg" and "psi" with kCat0, at 5 and 15 here against 13 and 10 there.
const char* const kCat12[] = {"atm", "bar", "mbar", "μbar", "dyne/cm²", "mmHg", "cmHg", "inHg", "inH2O", "kg/cm²", "kg/m²", "kPa", "MPa", "Pa(N/m²)", "lb/ft²", "psi", "ton/ft²", "ton/in²", "torr", "N/cm²", "mmH2O", "ftH2O", "pdl/ft²", nullptr};
const char* const kCat13[] = {"circle", "도", "분", "초", "rad", "grade", "octant", "quakrant", "sextant", "turn", nullptr};
const char* const kCat14[] = {"flame", "ft.cdl", "lambert", "lux", "m.cdl", "phot", "sb", nullptr};
// Indexes 0 and 1 give the same texts as in kCat0, but index 2 is "K" here and "%" there. Index 4
// meets the nullptr and gives an empty text.
const char* const kCat15[] = {"℃", "℉", "K", "R", nullptr};
const char* const kCat16[] = {"W/m²", "kW/m²", "W/cm²", "kW/cm²", "kcal/m²h", "cal/cm²s", "Btu/in²s", "Btu/in²h", "Btu/ft²s", "Btu/ft²h", nullptr};
const char* const kCat17[] = {"W/m℃", "kW/m℃", "W/cm℃", "kW/cm℃", "kcal/mh℃", "cal/cms℃", "Btu.in/ft²h℉", "Btu/ft.h℉", "Btu/inh℉", nullptr};
const char* const kCat18[] = {"W/m³", "kcal/m³h", "Btu/ft³h", "Btu/in³h", nullptr};
const char* const kCat19[] = {"W/m²℃", "kW/m²℃", "W/cm²℃", "kcal/m²h℃", "cal/cm²s℃", "Btu/ft²h℃", "Btu/in²h℉", nullptr};
const char* const kCat20[] = {"rad/s", "rad/min", "Hz", "kHz", "MHz", "rpm", "rev/h", "deg/s", nullptr};
const char* const kCat21[] = {"Pa.s", "N.s/m²", "kg/m.s", "P(poise)", "cP(centipoise)", "μP", "kgf.s/m²", "kgf.h/m²", "pdl.s/ft²", "lbf.s/ft²", "lbf.h/ft²", "lbm/s.ft", nullptr};
// Agrees with kCat31 at index 0 but not after it: index 1 is "Stokes" here and "cm²/s" there.
const char* const kCat22[] = {"m²/s", "Stokes", "m²/h", "in²/s", "ft²/s", "in²/h", "ft²/h", nullptr};
const char* const kCat23[] = {"N.m", "dyne.cm", "kgf.m", "kgf.cm", "pdl.ft", "lbf.ft", "lbf.in", "ozf.in", "UK tonf.ft", nullptr};
const char* const kCat24[] = {"N/m³", "kN/m³", "dyne/cm³", "kgf/m³", "lbf/ft³", nullptr};
const char* const kCat25[] = {"lbf/f", "N/m", "dyne/cm", nullptr};
const char* const kCat26[] = {"m³/kg", "l/kg", "in³/lb", "ft³/lb", "ft³/slug", "ft³/ton", "gal/lb", "UK gal/lb", nullptr};
// Nearly the same names as kCat30 in another order: index 2 is "cal/kg℃" here and "cal/g℃" there,
// a factor of 1000 apart. The two lists cannot stand in for each other.
const char* const kCat27[] = {"J/kg℃", "kJ/kg℃", "cal/kg℃", "kcal/kg℃", "cal/g℃", "Btu/lb℉", "Wh/kg℃", "kWh/kg℃", nullptr};
const char* const kCat28[] = {"kg/s", "kg/min", "kg/h", "g/s", "ton/s", "ton/min", "ton/h", "UK ton/h", "lb/s", "lb/min", "lb/h", nullptr};
const char* const kCat29[] = {"J/kg", "kJ/kg", "cal/g", "cal/kg", "kcal/kg", "Btu/lb", nullptr};
const char* const kCat30[] = {"J/kg℃", "kJ/kg℃", "cal/g℃", "cal/kg℃", "kcal/kg℃", "Btu/lb℉", nullptr};
const char* const kCat31[] = {"m²/s", "cm²/s", "in²/s", "ft²/s", "ft²/h", nullptr};
const char* const kCat32[] = {"J/℃", "kJ/℃", "cal/℃", "kcal/℃", "Btu/℉", nullptr};
const char* const kCat33[] = {"Mx(maxwell)", "Wb(weber)", "Vs(volt.sec)", nullptr};
const char* const kCat34[] = {"F(farad)", "μF", "pF", "stF", "abF", nullptr};
const char* const kCat35[] = {"C", "abC", "stC", "Ah", "Faraday", nullptr};
const char* const kCat36[] = {"A", "mA", "μA", "stA", "abA", nullptr};
// Millivolt comes before volt here, the reverse of kCat0, where "V" is 4 and "mV" is 5.
const char* const kCat37[] = {"mV", "V", "abV", "stV", nullptr};
const char* const kCat38[] = {"abH", "H(henry)", "μH", "mH", "stH", nullptr};
const char* const kCat39[] = {"G(Gauss)", "T(Tesla)", "mG", nullptr};
// The curie units fill indexes 0 to 4 and the becquerel units start at 5, each from small to
// large.
const char* const kCat40[] = {"pCi", "nCi", "μCi", "mCi", "Ci", "mBq", "Bq", "kBq", "MBq", "GBq", "TBq", nullptr};
// "R" at index 3 is the roentgen; kCat15 has the same letter at the same index for a temperature.
const char* const kCat41[] = {"nR", "μR", "mR", "R", "pGy in air", "nGy in air", "μGy in air", "mGy in air", "Gy(Gray) in air", "pC/kg", "nC/kg", "μC/kg", "mC/kg", "C/kg", nullptr};
const char* const kCat42[] = {"mrem", "rem", "μSv", "mSv", "Sv", nullptr};
// "rad" is an absorbed dose here, at index 1, and an angle in kCat13, at index 4.
const char* const kCat43[] = {"mrad", "rad", "μGy", "mGy", "Gy", nullptr};
// The position in this table is the category number, 0 to 43. A new list has to be entered here to
// be reachable, at the end so that the existing numbers keep their meaning; the range check in
// GetUnitText follows the table's size by itself.
const char* const* const kCategories[] = {kCat0, kCat1, kCat2, kCat3, kCat4, kCat5, kCat6, kCat7, kCat8, kCat9, kCat10, kCat11, kCat12, kCat13, kCat14, kCat15, kCat16, kCat17, kCat18, kCat19, kCat20, kCat21, kCat22, kCat23, kCat24, kCat25, kCat26, kCat27, kCat28, kCat29, kCat30, kCat31, kCat32, kCat33, kCat34, kCat35, kCat36, kCat37, kCat38, kCat39, kCat40, kCat41, kCat42, kCat43};

}  // namespace

// Returns a copy of the text, or an empty string for a pair that names nothing, so callers need no
// range check of their own.
std::string GetUnitText(int category, int index)
{
    // An index past its category's texts names no unit (it would run into the next category).
    if (category < 0 || category >= int(std::size(kCategories)) || index < 0)
        return {};
    const char* const* texts = kCategories[category];
    // The lists do not carry their lengths, so the walk stops at the nullptr before an index too
    // large could read past the end. For category 39, index 2 gives "mG", while index 3 meets the
    // nullptr first and gives an empty text.
    for (int i = 0; texts[i]; ++i)
        if (i == index)
            return texts[i];
    return {};
}

}  // namespace mbunit
