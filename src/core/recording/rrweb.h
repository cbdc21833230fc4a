// The numbers of the rrweb recording format, named. Every comparison of an
// event type, incremental source, mouse interaction or node type goes
// through these, so code reads `EventType::IncrementalSnapshot` and a grep
// for one kind of event finds all of its readers.
//
// They are plain integer constants rather than enumerations: the loader
// keeps event types as the integers the recording holds (any value, not only
// the known ones), and data members compare against them without casts.
#pragma once

#include <cstdint>

namespace corvane::recording {

// The "type" of a recorded event.
struct EventType {
  static constexpr std::uint32_t DomContentLoaded = 0;
  static constexpr std::uint32_t Load = 1;
  static constexpr std::uint32_t FullSnapshot = 2;
  static constexpr std::uint32_t IncrementalSnapshot = 3;
  static constexpr std::uint32_t Meta = 4;
  static constexpr std::uint32_t Custom = 5;
  static constexpr std::uint32_t Plugin = 6;
};

// The "source" of an incremental snapshot's data.
struct IncrementalSource {
  static constexpr std::uint32_t Mutation = 0;
  static constexpr std::uint32_t MouseMove = 1;
  static constexpr std::uint32_t MouseInteraction = 2;
  static constexpr std::uint32_t Scroll = 3;
  static constexpr std::uint32_t ViewportResize = 4;
  static constexpr std::uint32_t Input = 5;
  static constexpr std::uint32_t TouchMove = 6;
  static constexpr std::uint32_t MediaInteraction = 7;
  static constexpr std::uint32_t StyleSheetRule = 8;
  static constexpr std::uint32_t CanvasMutation = 9;
  static constexpr std::uint32_t Font = 10;
  static constexpr std::uint32_t Log = 11;
  static constexpr std::uint32_t Drag = 12;
  static constexpr std::uint32_t StyleDeclaration = 13;
  static constexpr std::uint32_t Selection = 14;
  static constexpr std::uint32_t AdoptedStyleSheet = 15;
  static constexpr std::uint32_t CustomElement = 16;
  static constexpr std::uint32_t count = 17;  // one past the last known source
};

// The "type" of a mouse interaction's data.
struct MouseInteractionType {
  static constexpr std::uint32_t MouseUp = 0;
  static constexpr std::uint32_t MouseDown = 1;
  static constexpr std::uint32_t Click = 2;
  static constexpr std::uint32_t ContextMenu = 3;
  static constexpr std::uint32_t DblClick = 4;
  static constexpr std::uint32_t Focus = 5;
  static constexpr std::uint32_t Blur = 6;
  static constexpr std::uint32_t TouchStart = 7;
  static constexpr std::uint32_t TouchMoveDeparted = 8;
  static constexpr std::uint32_t TouchEnd = 9;
  static constexpr std::uint32_t TouchCancel = 10;
};

// The "type" of a serialized DOM node.
struct NodeType {
  static constexpr std::uint32_t Document = 0;
  static constexpr std::uint32_t DocumentType = 1;
  static constexpr std::uint32_t Element = 2;
  static constexpr std::uint32_t Text = 3;
  static constexpr std::uint32_t CData = 4;
  static constexpr std::uint32_t Comment = 5;
};

}  // namespace corvane::recording
