/*
 * Defines the constant EXIF tag tables: each row ties a 16-bit tag id to a short name, a
 * description and a value kind, which is plain, unit-suffixed, kLower or kList. Main and sub IFD
 * tables and Nikon, Olympus and Canon maker-note tables are keyed by tag id, while the two Canon
 * settings tables are keyed by a position inside a value array. The small constexpr builders fill
 * the kind-specific members, and value-name arrays give labels to numeric codes. Each array is
 * published as an ExifTable handle and searched by findExifRow.
 */
#include "image_library/exif_tables.h"

namespace sw {
namespace {

using K = ExifValueKind;

// Builds a kUnit row that carries the unit text u with an empty value list; for example,
// unit(0x920A, "focal", "Focal Length", "mm") gives the focal-length row its "mm" suffix.
constexpr ExifTableRow unit(uint16_t id, const char* name, const char* description, const char* u) {
  return {id, name, description, K::kUnit, u, {}};
}
// Builds a kLower row with a null unit pointer and an empty value list, so only its kind sets it
// apart from a plain row.
constexpr ExifTableRow lower(uint16_t id, const char* name, const char* description) {
  return {id, name, description, K::kLower, nullptr, {}};
}
// Builds a kList row whose span refers to a namespace-scope constexpr array. That storage lasts
// for the whole program, so the span never dangles.
constexpr ExifTableRow list(uint16_t id, const char* name, const char* description,
                            std::span<const ExifValueName> values) {
  return {id, name, description, K::kList, nullptr, values};
}

// Each entry pairs a raw numeric code with its label; for example, code 2 labels a resolution unit
// as "inch".
constexpr ExifValueName kResUnit[] = {{1, "no-unit"}, {2, "inch"}, {3, "cm"}};

// Rows written with only three initializers leave the kind, unit and value list at their default
// member initializers, or value-initialized if there are none, so they count as plain rows. Ids
// here run in ascending order, but findExifRow does not depend on that.
constexpr ExifTableRow kMain[] = {
    {0x010E, "Desc", "Image Description"},
    {0x010F, "Make", "Camera Make"},
    {0x0110, "Model", "Camera Model"},
    {0x0112, "Ori", "Orientation"},
    {0x011A, "XRes", "X Resolution"},
    {0x011B, "YRes", "Y Resolution"},
    list(0x0128, "ResUnit", "Resolution Unit", kResUnit),
    {0x0131, "Software", "Camera Software"},
    {0x0132, "ModTime", "Last Modification"},
    {0x013E, "WPoint", "White Point"},
    {0x013F, "PrimChr", "Primary Chromaticities"},
    {0x0211, "YCbCrCoef", "YCbCrCoefficients"},
    {0x0213, "YCbCrPos", "YCbCrPositioning"},
    {0x0214, "RefBW", "Reference Black/White point"},
    {0x8298, "Copy", "Copyright"},
    {0x8769, "ExifOffset", "Sub IFD Offset"},
    {0x9C9B, "Title", "Image Title"},
    {0x9C9C, "Comments", "Image Comments"},
    {0x9C9D, "Author", "Image Author"},
    {0x9C9E, "Keywords", "Image Keywords"},
    {0x9C9F, "Subject", "Image Subject"},
};

// The labels are output text, so editing any spelling changes what is shown for that code.
constexpr ExifValueName kProgram[] = {
    {1, "manual"}, {2, "program"}, {3, "aperture priority"}, {4, "shutter priority"},
    {5, "slow"},   {6, "action"},  {7, "portiat"},           {8, "landscape"}};
// Codes 3 and 4 share the label "fine", so a label cannot be mapped back to a single code.
constexpr ExifValueName kCompression[] = {{1, "basic"}, {2, "normal"}, {3, "fine"}, {4, "fine"}};
constexpr ExifValueName kMetering[] = {
    {0, "unknown"},    {1, "average"},       {2, "center weighted"}, {3, "spot"},
    {4, "multi-spot"}, {5, "multi-segment"}, {6, "spot AF area"}};
// The codes are sparse, with 4 to 9 and 11 to 16 absent, so a lookup has to compare codes rather
// than index the array by code.
constexpr ExifValueName kLightSource[] = {{0, "unknown/cloudy"},
                                          {1, "daylight"},
                                          {2, "fluorescent"},
                                          {3, "tungsten"},
                                          {10, "flash"},
                                          {17, "standard light A"},
                                          {18, "standard light B"},
                                          {19, "standard light C"},
                                          {20, "D55"},
                                          {21, "D65"},
                                          {22, "D75"}};
constexpr ExifValueName kFlash[] = {
    {0, "no"}, {1, "yes"}, {5, "yes, but no return detect"}, {7, "yes, return detected"}};
// 65535 is the all-ones 16-bit value and has no neighbour codes in this list.
constexpr ExifValueName kColorSpace[] = {{1, "sRGB"}, {65535, "uncalibrated"}};
// Codes 1 and 2 both map to "inch".
constexpr ExifValueName kPlaneUnit[] = {
    {1, "inch"}, {2, "inch"}, {3, "centimeter"}, {4, "milimemeter"}, {5, "micrometer"}};
// Each of these three lists has exactly one entry, so any other code finds no label in it.
constexpr ExifValueName kSensing[] = {{2, "1 chip color area"}};
constexpr ExifValueName kFileSource[] = {{3, "digital still camera"}};
constexpr ExifValueName kSceneType[] = {{1, "directly photographed"}};

// Rows built with unit() here attach "s", "m" or "mm" to the value; rows built with list() use the
// code arrays defined above.
constexpr ExifTableRow kSub[] = {
    unit(0x829A, "s", "Exposure Time", "s"),
    {0x829D, "f", "F-Stop"},
    list(0x8822, "prog", "Program", kProgram),
    {0x8827, "iso", "Equivalent ISO speed"},
    {0x9000, "ExifVer", "Exif Version"},
    {0x9003, "OrigTime", "Original Time"},
    {0x9004, "DigTime", "Digitized Time"},
    {0x9101, "CompConfig", "Components Configuration"},
    list(0x9102, "bpp", "Average compression ratio", kCompression),
    {0x9201, "sa", "Shutter Speed APEX"},
    {0x9202, "aa", "Aperture APEX"},
    {0x9203, "ba", "Brightness APEX"},
    {0x9204, "eba", "Exposure Bias APEX"},
    {0x9205, "maa", "Maximum Aperture APEX"},
    unit(0x9206, "dist", "Subject Distance", "m"),
    list(0x9207, "meter", "Metering Mode", kMetering),
    list(0x9208, "ls", "Light Source", kLightSource),
    list(0x9209, "flash", "Flash Used", kFlash),
    unit(0x920A, "focal", "Focal Length", "mm"),
    {0x927C, "Maker", "Maker Note"},
    {0x9286, "User", "User Comment"},
    {0x9290, "sTime", "Subsecond Time"},
    {0x9291, "sOrigTime", "Subsecond Original Time"},
    {0x9292, "sDigTime", "Subsecond Digitized Time"},
    {0xA000, "flashpix", "Flash Pix Version"},
    list(0xA001, "ColorSpace", "Color Space", kColorSpace),
    {0xA002, "Width", "Image Width"},
    {0xA003, "Height", "Image Height"},
    {0xA004, "SndFile", "Sound File"},
    {0xA005, "ExitIntOff", "Exif Interoperability Offset"},
    {0xA20E, "FPXRes", "Focal Plan X Resolution"},
    {0xA20F, "FPYRes", "Focal Plan Y Resolution"},
    list(0xA210, "FPResUnit", "Focal Plan Unit", kPlaneUnit),
    {0xA215, "ExpIndex", "Exposure Index"},
    list(0xA217, "SenseMethod", "Sensing Method", kSensing),
    list(0xA300, "FileSource", "File Source", kFileSource),
    list(0xA301, "SceneType", "Scene Type", kSceneType),
    {0xA302, "CFAPat", "CFA Pattern"},
};

// Every Nikon row except 0x0002, 0x0085, 0x0086 and 0x0088 is kLower. 0x0085 and 0x0086 carry the
// units "m" and "x", and 0x0002 and 0x0088 keep the default kind.
constexpr ExifTableRow kNikon[] = {
    {0x0002, "ISO", "Nikon ISO Setting"},
    lower(0x0003, "Color", "Nikon Color Mode"),
    lower(0x0004, "Quality", "Nikon Quality"),
    lower(0x0005, "WhiteBal", "Nikon White Balance"),
    lower(0x0006, "Sharp", "Nikon Image Sharpening"),
    lower(0x0007, "Focus", "Nikon Focus Mode"),
    lower(0x0008, "Flash", "Nikon Flash"),
    lower(0x0009, "FlashMode", "Nikon Flash Mode"),
    lower(0x000F, "ISOSel", "Nikon ISO Selection"),
    lower(0x0080, "ImgAdjust", "Nikon Image Adjustment"),
    lower(0x0082, "Adapter", "Nikon Adapter Setting"),
    lower(0x0084, "Lens", "Nikon Lens"),
    unit(0x0085, "ManFocus", "Nikon Manual Focus Distance", "m"),
    unit(0x0086, "DigZoom", "Nikon Digital Zoom", "x"),
    {0x0088, "AFPos", "Nikon Auto Focus Position"},
};

// These Olympus code lists are kept apart from the generic ones because the same codes carry
// different labels.
constexpr ExifValueName kOlyQuality[] = {{1, "SQ"}, {2, "HQ"}, {3, "SHQ"}};
constexpr ExifValueName kOlyMacro[] = {{0, "normal"}, {1, "macro"}};
constexpr ExifValueName kOlyFlash[] = {{0, "on"}, {1, "red-eye"}, {2, "fill"}};
constexpr ExifValueName kOlySharp[] = {{0, "normal"}, {1, "hard"}, {2, "soft"}};

constexpr ExifTableRow kOlympus[] = {
    {0x0200, "SpcMode", "Olympus Special Mode"},
    list(0x0201, "Quality", "Olympus JPG Quality", kOlyQuality),
    list(0x0202, "Macro", "Olympus Macro", kOlyMacro),
    unit(0x0204, "DigZoom", "Olympus Digital Zoom", "x"),
    {0x0207, "Software", "Olympus Software"},
    {0x0209, "CameraID", "Olympus Camera ID"},
    list(0x1004, "Flash", "Olympus Flash Mode", kOlyFlash),
    list(0x100F, "Sharp", "Olympus Sharpness Mode", kOlySharp),
    {0x102A, "SharpScale", "Olympus Sharpness"},
};

// The ids here are maker-note tag ids, whereas kCanonSet1 and kCanonSet2 below are keyed by an
// index.
constexpr ExifTableRow kCanon[] = {
    {0x0001, "Set1", "Canon Settings 1"},        {0x0004, "Set2", "Canon Settings 2"},
    {0x0006, "ImageType", "Canon Image Type"},   {0x0007, "Software", "Canon Firmware Version"},
    {0x0008, "ImageNo", "Canon Image Number"},   {0x0009, "Owner", "Canon Owner Name"},
    {0x000C, "SerialNo", "Canon Serial Number"}, {0x000F, "CustomFnc", "Canon Custom Functions"},
};

// Code 1 is "macro" and 2 is "off", so code 0 finds no label here.
constexpr ExifValueName kCanonMacro[] = {{1, "macro"}, {2, "off"}};
constexpr ExifValueName kCanonFlash[] = {
    {0, "off"},  {1, "auto"},           {2, "on"},           {3, "red-eye"},
    {4, "slow"}, {5, "auto + red-eye"}, {6, "on + red-eye"}, {16, "external"}};
// Codes 3 and 6 both map to "Manual".
constexpr ExifValueName kCanonFocus[] = {{0, "one-shot"}, {1, "AI servo"}, {2, "AI Focus"},
                                         {3, "Manual"},   {4, "Single"},   {5, "Continuous"},
                                         {6, "Manual"}};
constexpr ExifValueName kCanonShoot[] = {
    {0, "Full auto"},    {1, "Manual"}, {2, "Landscape"}, {3, "Fast shutter"},
    {4, "Slow shutter"}, {5, "Night"},  {6, "B & W"},     {7, "Sepia"},
    {8, "Portrait"},     {9, "Sports"}, {10, "Macro"},    {11, "Pan Focus"}};
// The camera stores -1 as an unsigned short.
constexpr ExifValueName kCanonLevel[] = {{65535, "low"}, {0, "normal"}, {1, "high"}};
// The codes form the contiguous run 12288 to 12292, which is 0x3000 to 0x3004.
constexpr ExifValueName kCanonAFPoint[] = {
    {12288, "MF"}, {12289, "auto selected"}, {12290, "right"}, {12291, "center"}, {12292, "left"}};
// The seven codes run contiguously from 0 to 6.
constexpr ExifValueName kCanonWhiteBal[] = {{0, "auto"},     {1, "sunny"},       {2, "cloudy"},
                                            {3, "tungsten"}, {4, "flourescent"}, {5, "flash"},
                                            {6, "custom"}};

// Ordered by index: expansion stops at the first index the array does not reach.
constexpr ExifTableRow kCanonSet1[] = {
    list(1, "Macro", "Canon Macro Mode", kCanonMacro),
    list(4, "Flash", "Canon Flash Mode", kCanonFlash),
    list(7, "Focus", "Canon Focus Mode", kCanonFocus),
    list(11, "Shoot", "Canon Easy Shooting Mode", kCanonShoot),
    list(13, "Contrast", "Canon Contrast Setting", kCanonLevel),
    list(14, "Saturation", "Canon Saturation Setting", kCanonLevel),
    list(15, "Sharpness", "Canon Sharpness Setting", kCanonLevel),
    list(19, "AFPoint", "Canon AutoFocus Point", kCanonAFPoint),
    {20, "ExpMode", "Canon Exposure Mode"},
    {29, "FlashDet", "Canon Flash Details"},
    {32, "FocusMode", "Canon Focus Mode"},
};

// The indices 7, 15 and 19 rise in the same order that kCanonSet1 keeps, so any new row must go in
// its index position.
constexpr ExifTableRow kCanonSet2[] = {
    list(7, "WhiteBal", "Canon White Balance", kCanonWhiteBal),
    {15, "FlashBias", "Canon Flash Bias"},
    {19, "SubjectDist", "Canon Subject Distance (0.01m or 0.001m)"},
};

}  // namespace

// These handles give the only outside access to the unnamed-namespace arrays. Because the arrays
// have static storage, the handles stay valid for the whole program.
const ExifTable kExifMainTable = kMain;
const ExifTable kExifSubTable = kSub;
const ExifTable kExifNikonTable = kNikon;
const ExifTable kExifOlympusTable = kOlympus;
const ExifTable kExifCanonTable = kCanon;
const ExifTable kExifCanonSet1Table = kCanonSet1;
const ExifTable kExifCanonSet2Table = kCanonSet2;

// Scans the rows in order and returns the first row whose id matches, so with duplicate ids the
// earlier row wins. An empty table or an unknown id gives nullptr. For example,
// findExifRow(kExifSubTable, 0x920A) returns the "focal" row, while id 0x0001 finds nothing in
// that table. The returned pointer points into the caller's table and lives as long as that
// table's storage.
const ExifTableRow* findExifRow(ExifTable table, uint16_t id) {
  for (const ExifTableRow& row : table)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace sw
