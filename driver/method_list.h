// The processing methods requested for one run, in the order of request.
#pragma once
#include <string>
#include <vector>

// Method codes share one int space with the preset reader, the settings
// writer and the engines.
enum EToneMappingMethod {
    eZivevurEzudiver = 1,
    eZeziRevezavaro = 2,
    eDeriduriZererariv = 3,
    eDozeDozozara = 4,
};

enum EBlendingType {
    eFusionNatural = 10,
    eIntensive = 11,
    eAuto = 12,
    eFusionTwoImages = 13,  // accepted from presets, never run
    eAverage = 14,
    eFusionInterior = 15,
};

// Number of floats in a method's settings record (one tmParam).
constexpr int PROCESSING_METHOD_SETTINGS = 60;

// One requested method. `position` is its 0-based place in the order of
// request and travels unchanged with the method into filtered lists.
struct ProcessingMethod {
    int code = 0;
    std::string name;
    int position = 0;
    std::vector<float> settings = std::vector<float>(PROCESSING_METHOD_SETTINGS, 0.0f);
};

class ProcessingMethodList {
public:
    std::vector<ProcessingMethod> methods;
    std::vector<int> toneMappingCodes;
    std::vector<EBlendingType> blendingCodes;

    ProcessingMethodList();

    // Reads the method and its settings from an XMP preset file; throws
    // std::runtime_error when the preset cannot be read.
    void AddMethod(const std::string &xmpPresetPath);
    // Only Auto and Average may be added without settings; other codes throw.
    void AddMethod(EBlendingType code);
    // Both copy exactly 60 floats from `settings`.
    void AddMethod(EBlendingType code, const float *settings);
    void AddMethod(EToneMappingMethod code, const float *settings);

    void RemoveBlendingMethods();
    void RemoveToneMappingMethods();

    bool HasBlendingMethod() const;
    bool HasToneMappingMethod() const;
    bool HasToneMappingMethodWithBlendWithOriginal() const;

    ProcessingMethodList GetListOf(int code) const;
    ProcessingMethodList GetListOfBlending() const;
    ProcessingMethodList AddList(const ProcessingMethodList &other) const;

private:
    void append(int code, const float *settings);
    bool isToneMapping(int code) const;
    bool isBlending(int code) const;
};
