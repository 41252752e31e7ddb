#pragma once
// The one text of a measured value, the small number readers settings and records use, and the
// value a float limit stands for. The Modbus device's register value and range texts build on
// these in its model (mbdevice model/ClsValueTexts).
#include <cstdint>
#include <string>
#include <string_view>

// strtod and strtof as they read in the "C" locale, whatever locale the process runs under: the
// widgets set the desktop's, whose decimal comma would end "0.5" at the "0". A description, a
// rule, a parameter file or a setting means the same on every desktop. end as strtod's.
double CStrtod(const char* text, char** end = nullptr);
float CStrtof(const char* text, char** end = nullptr);

// A value as the operator sees it: rounded to 10 significant digits first, then to decimals
// digits after the point (half away from zero), "." as separator. A value with more than 10
// digits before the point comes out as "d.dddddddddE+XX". A result that rounds to zero has no
// sign. NaN and infinities give "NAN", "INF" and "-INF". Decimals are clamped to 0..18.
std::string NumberText(double value, int decimals);

// A whole decimal integer text (optional sign, no blanks, no trailing characters) that fits an
// int; false leaves value as it was.
bool StrictInt(std::string_view text, int& value);
// StrictInt's number, or def when the text is none.
int IntOr(std::string_view text, int def);
// A whole decimal integer as typed into a field or kept in a settings file: StrictInt's text with
// blanks around it allowed (" 5" and "5 " are 5), so every field reads a number one way.
bool ReadIntText(std::string_view text, int& value);
// ReadIntText's number, or def when the text is none.
int TypedIntOr(std::string_view text, int def);
// ReadIntText checked against lo..hi (bounds included). A whole number that does not fit an int
// ("99999999999") is out of range, not unreadable. value changes only on Ok.
enum class TIntRead { Ok, NotANumber, OutOfRange };
TIntRead ReadIntIn(std::string_view text, int lo, int hi, int& value);
// A finite real in "." or "," notation, blanks around it allowed; false leaves value as it was.
bool ReadRealText(std::string_view text, double& value);
// ReadRealText's number, or def when the text is none.
double RealOr(std::string_view text, double def);
// A typed value as a count of 10^-decimals steps (decimals below 1: a whole number), read whole
// as ReadRealText reads it. Never cut: a number with more decimals than that is refused, so is
// one past +-9e18 steps. A text a desktop may have written with grouped thousands ("1.000",
// "1,000", "1.234.567", "1.000,5") is refused as Grouped, never read as a fraction 1000 times
// smaller; on a row of 3 decimals or more one mark before three digits is its own decimal
// point ("1.500" is 1.5 there). steps changes only on Ok.
enum class TStepsRead { Ok, NotANumber, TooManyDecimals, OutOfRange, Grouped };
TStepsRead ReadTypedSteps(std::string_view text, int decimals, int64_t& steps);
// What the operator is told of a refusal of ReadTypedSteps ("is not a number", "has more than 2
// decimals", ...); empty for Ok.
std::string TypedStepsRefusal(TStepsRead read, int decimals);
// Steps of 10^-decimals as the operator types them.
std::string StepsText(double steps, int decimals);
// A limit kept in a float, as the number its text was: 2.675 and not 2.67499995, so that it rounds
// as the operator reads it.
double LimitValue(float limit);
