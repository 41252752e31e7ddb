// The recorder's fixed unit table; the texts are not translated.
#include "ZT8UnitCatalogue.h"

namespace recorder {

namespace {
// A unit is known by numbers, not by its text: UnitCode joins the class index and the unit index,
// so "ppm" at position 3 of class 0 is "0003". Moving or removing an entry gives the ones after it
// other codes, and glyphs saved under the old codes would then stand for other units. New units
// therefore belong at the end of an array.
const char* const kUnits0[] = {"℃", "℉", "%", "ppm", "V", "mV", "mA", "Pa", "kPa", "pH", "psi", "kgf/㎠", "㎥/h", "mmH2O"};
// The texts here mix ASCII with Korean and other multi-byte characters, so a text's byte length is
// not the number of characters shown.
const char* const kUnits1[] = {"nm", "μm", "mm", "cm", "m", "km", "in(inch)", "ft(feet)", "yd(yard)", "mil", "mile", "angstroms(A)", "페르미", "parsec", "kiloParsec", "MegaParsec", "천문학단위", "fathom", "rod", "fulong", "US mile", "UK mile", "자", "리", "광년", "chain", "해리"};
const char* const kUnits2[] = {"barn", "hm²", "nm²", "μm²", "mm²", "cm²", "m²", "km²", "in²", "ft²", "yd²", "mile²", "chain²", "acre(에이커)", "ares", "hetares", "rod", "rood", "자²", "단보", "평", "정보"};
const char* const kUnits3[] = {"cc", "ml", "cl", "cm³", "dl", "l", "m³", "gal(UK)", "gal(US)", "in³", "ft³", "yd³", "bbl(US)", "US bushel", "US liq pt", "US fl oz", "UK bushel", "UK pt", "UK fl oz", "quart", "barell", "홉", "되", "말"};
const char* const kUnits4[] = {"cm³/hr", "cm³/min", "cm³/sec", "ft³/hr", "ft³/min", "ft³/sec", "UK gal/day", "UK gal/hr", "UK gal/min", "UK gal/sec", "US gal/day", "US gal/hr", "US gal/min", "US gal/sec", "l/day", "l/hr", "l/min", "l/sec", "m³/day", "m³/hr", "m³/min", "m³/sec", "yd³/hr", "yd³/min", "yd³/sec", "bbl/hr", "bbl/day"};
const char* const kUnits5[] = {"femtosec", "picosec", "nsec", "μsec", "msec", "sec", "min", "hr", "day", "week", "month", "year", "decade", "century", "1000년"};
const char* const kUnits6[] = {"cm/hr", "cm/min", "cm/sec", "ft/hr", "ft/min", "ft/sec", "m/hr", "m/min", "m/sec", "km/hr", "km/min", "km/sec", "mile/hr", "mile/min", "mile/sec", "inch/min", "inch/s", "yd/hr", "yd/m", "yd/s", "노트", "노트(UK)", "음속", "광속"};
// "dyne" is listed here at position 9 and again as the first entry of kUnits9, giving "0709" and
// "0900"; a search by text alone would not tell them apart.
const char* const kUnits7[] = {"μg", "mg", "cg", "g", "kg", "ton", "UK ton", "US ton", "galton", "dyne", "grain", "carat", "lb", "ounce", "slug", "돈", "근", "관"};
const char* const kUnits8[] = {"mg/m³", "g/cm³", "g/m³", "kg/m³", "lb/ft³", "lb/in³", "ounce/gal", "ton/yd³", "UK lb/gal", "US lb/gal", "ton/m³", "UK ton/yd³", "slug/m³", "slug/ft³"};
const char* const kUnits9[] = {"dyne", "gf", "kgf", "J/cm", "J/m", "mN", "N", "kN", "lbf", "ouncef", "pdl", "UK tonf", "US tonf"};
// The longest array: its last entry, "l.atm", has index 27 and code "1027". Two digits are enough
// for a unit index up to 99, and for the class index, which ends at 43.
const char* const kUnits10[] = {"amu", "BTU", "cal", "kcal", "dyne.cm", "erg", "eV", "keV", "MeV", "J", "kJ", "MJ", "GJ", "gf.cm", "N.m", "WH", "W.sec", "kWh", "MWh", "GWh", "lbf.in", "lbf.ft", "ouncef.in", "Hp.hr", "kgf.m", "PSh", "ft.pdl", "l.atm"};
const char* const kUnits11[] = {"BTU/hr", "BTU/min", "BTU/sec", "cal/sec", "kcal/sec", "HP", "HP(Boiler)", "mW", "Watts", "kW", "MW", "lbf.ft/min", "lbf.ft/sec", "냉동톤", "PS", "erg/sec", "kgf.m/s", "kacl/hr", "kcal/min", "pdl.ft/s", "prony", "rt(ref ton)", "US rt(CTR)"};
// "inHg" at position 7 has the code "1207", which UnitCodeWord reads as 0x1207. "kPa" also stands
// in kUnits0, so the same text can travel as "1211" or "0008".
const char* const kUnits12[] = {"atm", "bar", "mbar", "μbar", "dyne/cm²", "mmHg", "cmHg", "inHg", "inH2O", "kg/cm²", "kg/m²", "kPa", "MPa", "Pa(N/m²)", "lb/ft²", "psi", "ton/ft²", "ton/in²", "torr", "N/cm²", "mmH2O", "ftH2O", "pdl/ft²"};
// "minute" and "second" are parts of a degree here, apart from the "min" and "sec" of kUnits5, and
// "rad" is an angle, while in kUnits43 the same text is an absorbed dose.
const char* const kUnits13[] = {"circle", "degree", "minute", "second", "rad", "grade", "octant", "quakrant", "sextant", "turn"};
const char* const kUnits14[] = {"flame", "ft.cdl", "lambert", "lux", "m.cdl", "phot", "sb"};
const char* const kUnits15[] = {"℃", "℉", "K", "R"};
const char* const kUnits16[] = {"W/m²", "kW/m²", "W/cm²", "kW/cm²", "kcal/m²h", "cal/cm²s", "Btu/in²s", "Btu/in²h", "Btu/ft²s", "Btu/ft²h"};
const char* const kUnits17[] = {"W/m℃", "kW/m℃", "W/cm℃", "kW/cm℃", "kcal/mh℃", "cal/cms℃", "Btu.in/ft²h℉", "Btu/ft.h℉", "Btu/inh℉"};
const char* const kUnits18[] = {"W/m³", "kcal/m³h", "Btu/ft³h", "Btu/in³h"};
const char* const kUnits19[] = {"W/m²℃", "kW/m²℃", "W/cm²℃", "kcal/m²h℃", "cal/cm²s℃", "Btu/ft²h℃", "Btu/in²h℉"};
const char* const kUnits20[] = {"rad/s", "rad/min", "Hz", "kHz", "MHz", "rpm", "rev/h", "deg/s"};
const char* const kUnits21[] = {"Pa.s", "N.s/m²", "kg/m.s", "P(poise)", "cP(centipoise)", "μP", "kgf.s/m²", "kgf.h/m²", "pdl.s/ft²", "lbf.s/ft²", "lbf.h/ft²", "lbm/s.ft"};
const char* const kUnits22[] = {"m²/s", "Stokes", "m²/h", "in²/s", "ft²/s", "in²/h", "ft²/h"};
// Torque shares texts with energy: "N.m" is "2300" here and "1014" in kUnits10. The class half of
// the code keeps the two quantities apart.
const char* const kUnits23[] = {"N.m", "dyne.cm", "kgf.m", "kgf.cm", "pdl.ft", "lbf.ft", "lbf.in", "ozf.in", "UK tonf.ft"};
const char* const kUnits24[] = {"N/m³", "kN/m³", "dyne/cm³", "kgf/m³", "lbf/ft³"};
const char* const kUnits25[] = {"lbf/f", "N/m", "dyne/cm"};
const char* const kUnits26[] = {"m³/kg", "l/kg", "in³/lb", "ft³/lb", "ft³/slug", "ft³/ton", "gal/lb", "UK gal/lb"};
const char* const kUnits27[] = {"J/kg℃", "kJ/kg℃", "cal/kg℃", "kcal/kg℃", "cal/g℃", "Btu/lb℉", "Wh/kg℃", "kWh/kg℃"};
const char* const kUnits28[] = {"kg/s", "kg/min", "kg/h", "g/s", "ton/s", "ton/min", "ton/h", "UK ton/h", "lb/s", "lb/min", "lb/h"};
const char* const kUnits29[] = {"J/kg", "kJ/kg", "cal/g", "cal/kg", "kcal/kg", "Btu/lb"};
// These are the texts of kUnits27 without its two Wh entries, but in another order: "cal/g℃" is
// index 2 here and 4 there, so one array cannot serve both classes.
const char* const kUnits30[] = {"J/kg℃", "kJ/kg℃", "cal/g℃", "cal/kg℃", "kcal/kg℃", "Btu/lb℉"};
const char* const kUnits31[] = {"m²/s", "cm²/s", "in²/s", "ft²/s", "ft²/h"};
const char* const kUnits32[] = {"J/℃", "kJ/℃", "cal/℃", "kcal/℃", "Btu/℉"};
const char* const kUnits33[] = {"Mx(maxwell)", "Wb(weber)", "Vs(volt.sec)"};
const char* const kUnits34[] = {"F(farad)", "μF", "pF", "stF", "abF"};
const char* const kUnits35[] = {"C", "abC", "stC", "Ah", "Faraday"};
const char* const kUnits36[] = {"A", "mA", "μA", "stA", "abA"};
const char* const kUnits37[] = {"mV", "V", "abV", "stV"};
const char* const kUnits38[] = {"abH", "H(henry)", "μH", "mH", "stH"};
const char* const kUnits39[] = {"G(Gauss)", "T(Tesla)", "mG"};
const char* const kUnits40[] = {"pCi", "nCi", "μCi", "mCi", "Ci", "mBq", "Bq", "kBq", "MBq", "GBq", "TBq"};
const char* const kUnits41[] = {"nR", "μR", "mR", "R", "pGy in air", "nGy in air", "μGy in air", "mGy in air", "Gy(Gray) in air", "pC/kg", "nC/kg", "μC/kg", "mC/kg", "C/kg"};
const char* const kUnits42[] = {"mrem", "rem", "μSv", "mSv", "Sv", ""};
const char* const kUnits43[] = {"mrad", "rad", "μGy", "mGy", "Gy"};
}  // namespace

// The table is built on the first call and lives until the program ends, as do the arrays it
// points to, so callers may keep the reference and the pointers taken from it.
const std::array<TUnitClass, kUnitClassCount>& UnitCatalogue()
{
    // The row number is the class index, and each row points to the kUnits array of that number.
    // Units is a bare pointer that carries no length, so Count has to equal the array's number of
    // entries: a larger one lets a reader run past the end, a smaller one hides the last units. A
    // further class needs kUnitClassCount raised as well; raised without a row, the last element
    // would have null pointers and a Count of 0.
    static const std::array<TUnitClass, kUnitClassCount> table = {{
        {"ZQ8 Default", kUnits0, 14},
        {"Length", kUnits1, 27},
        {"Area", kUnits2, 22},
        {"Volume", kUnits3, 24},
        {"Flow", kUnits4, 27},
        {"Time", kUnits5, 15},
        {"Velosity", kUnits6, 24},
        {"Mass", kUnits7, 18},
        {"Density", kUnits8, 14},
        {"Force", kUnits9, 13},
        {"Energy", kUnits10, 28},
        {"Power", kUnits11, 23},
        {"Press", kUnits12, 23},
        {"Angle", kUnits13, 10},
        {"Illuminance", kUnits14, 7},
        {"Temperature", kUnits15, 4},
        {"Heat flux", kUnits16, 10},
        {"Thermal conductivity", kUnits17, 9},
        {"Heat Release", kUnits18, 4},
        {"Thermalresistance", kUnits19, 7},
        {"Angular velocity", kUnits20, 8},
        {"Viscosity coefficient", kUnits21, 12},
        {"Kinematic viscocity", kUnits22, 7},
        {"Torque", kUnits23, 9},
        {"Surface tension", kUnits24, 5},
        {"Weight", kUnits25, 3},
        {"Specific volume", kUnits26, 8},
        {"Specific heat", kUnits27, 8},
        {"Mass flow", kUnits28, 11},
        {"Enthalpy", kUnits29, 6},
        {"Entropy", kUnits30, 6},
        {"Diffusion coefficient", kUnits31, 5},
        {"Heat capacity", kUnits32, 5},
        {"Magnetic flux", kUnits33, 3},
        {"Capacitance", kUnits34, 5},
        {"Charge", kUnits35, 5},
        {"Current", kUnits36, 5},
        {"Voltage", kUnits37, 4},
        {"Inductance", kUnits38, 5},
        {"Magnetic field", kUnits39, 3},
        {"Radiation", kUnits40, 11},
        {"Radiation doses", kUnits41, 14},
        {"DoseEquivalent", kUnits42, 6},
        {"Absorbed dose", kUnits43, 5},
    }};
    return table;
}

}  // namespace recorder
