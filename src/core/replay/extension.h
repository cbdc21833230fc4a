// Recognising the nodes that browser extensions inject into a page, and
// naming the extension: a 32-letter Chrome extension id, a URL scheme name
// ("moz-extension", ...) or a fixed tag prefix ("grammarly-", ...).
//
// These run on every node of every snapshot and added subtree, so they
// allocate nothing: a name is a view of a fixed text or of the tested text
// (a Chrome id), valid as long as that text.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/recording/node.h"
#include "core/recording/node_tree.h"

namespace corvane::replay {

// The extension named by an extension URL anywhere in `text`. The schemes
// are tried in the order chrome, moz, safari-web, safari (not by position).
std::optional<std::string_view> extension_of_url(std::string_view text);

// The extension of a URL that itself starts (after leading Unicode white
// space) with an extension scheme.
std::optional<std::string_view> is_extension_url(std::string_view url);

// Whether an element is a link or a style element, whose CSS can name an
// extension.
bool is_link_or_style(std::string_view tag);

// The extension that injected an element, judged by its tag prefix, its
// id/class, src/href/rr_src and (for link and style) CSS text attributes, and
// for link and style elements its own text. Only string values are tested.
std::optional<std::string_view> extension_of_element(
    std::string_view tag, std::string_view text, std::span<const recording::Attribute> attributes);

// extension_of_element of a node of a flat tree, read where it lies.
std::optional<std::string_view> extension_of_element(const recording::NodeTree& tree,
                                                     const recording::NodeTree::Node& node);

// extension_of_element of a serialized node; for a link or style element
// without a hit, the first child text naming an extension URL.
std::optional<std::string_view> extension_of_node(const recording::SerializedNode& node);

}  // namespace corvane::replay
