#pragma once
// The texts of rule records read as numbers and lists: "/"-lists, ","-lists of pairs, integer
// and floating texts, and the one printf format a rule may fill.
#include <cstdint>
#include <string>
#include <vector>

namespace mbdev::ruletext {

std::string Trim(const std::string& s);
// An integer text, blanks around it allowed; false when the text is not one.
bool ParseInt(const std::string& text, int64_t& out);
// A rule field's integer (ParseInt, so blanks around it pass), or def when it is none. Named
// apart from the SDK's IntOr, which reads what the operator types and allows no blanks.
int RuleIntOr(const std::string& text, int def);
// A rule field's integer; throws std::invalid_argument when it is none.
int RuleIntOrThrow(const std::string& text);
double StrictFloat(const std::string& text);
// A real number of a description (a parameter's Min or Max): as the "C" locale reads it whatever
// the desktop ("0,5" is none), blanks around it allowed, finite; false when the text is not one.
// The load's check and the unit read a limit with it alike.
bool ParseReal(const std::string& text, double& out);
// The pieces of a "/"-list: each piece ends with "/", text after the last "/" is no piece.
std::vector<std::string> SlashPieces(const std::string& text);
// The pieces as integers, def for a piece that is none.
std::vector<int> SlashInts(const std::string& text, int def = -1);
// The pieces as integers; throws when a piece is none.
std::vector<int> StrictSlashInts(const std::string& text);
bool Holds(const std::vector<int>& list, int64_t value);
struct TPair {
    int P;
    int V;
};
// A ","-list of p/v pairs: each pair ends with ","; p defaults to -1, v to -100.
std::vector<TPair> CommaPairs(const std::string& text);
inline int32_t Low(int64_t v) { return static_cast<int32_t>(v); }
double Pow10(int n);
// x as a raw value of decimals d: scaled unless the value is held unscaled.
int64_t Scaled(double x, int d, bool simple);
// A printf format with at most one integer conversion; anything else could read past its argument.
bool SafeIntFormat(const std::string& f);
std::string Lower(std::string s);

}  // namespace mbdev::ruletext
