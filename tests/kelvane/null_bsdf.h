/*
 * NullBSDF: a model that implements nothing, so that the base's defaults
 * show. Reads the optional string "tag".
 */
#pragma once

#include <string>

#include "kelvane/bsdf.h"

template <typename Float, typename Spectrum> class NullBSDF final : public kelvane::BSDF<Float, Spectrum> {
public:
    explicit NullBSDF(const kelvane::Properties &props) : kelvane::BSDF<Float, Spectrum>(props) {
        if (int64_t index = props.key_index("tag"); index >= 0)
            m_tag = *props.get_impl<std::string>(index, true, true);
    }
    std::string_view class_name() const override { return "NullBSDF"; }
    std::string to_string() const override { return "NullBSDF[tag = \"" + m_tag + "\"]"; }

private:
    std::string m_tag;
};
