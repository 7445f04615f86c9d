// One record of the host's NODE.CFG (record i belongs to node i). The door
// interprets only the status byte; the other fields are copied through and
// named by their offsets.
#pragma once

#include "call/records.h"

// Status values the door writes for its own node.
enum : uint8_t { NODE_STATUS_VISIBLE = 5, NODE_STATUS_HIDDEN = 8 };

class NodeRecord : public RecordImage<346> {
public:
    PString text_0() const { return string_at(0, 30); }
    void set_text_0(const PString& v) { set_string(0, 30, v); }
    PString text_31() const { return string_at(31, 30); }
    void set_text_31(const PString& v) { set_string(31, 30, v); }
    uint16_t word_62() const { return word_at(62); }
    void set_word_62(uint16_t v) { set_word(62, v); }
    PString text_64() const { return string_at(64, 255); }
    void set_text_64(const PString& v) { set_string(64, 255, v); }
    uint8_t byte_320() const { return byte_at(320); }
    void set_byte_320(uint8_t v) { set_byte(320, v); }
    uint8_t status() const { return byte_at(321); }
    void set_status(uint8_t v) { set_byte(321, v); }
    uint8_t byte_322() const { return byte_at(322); }
    void set_byte_322(uint8_t v) { set_byte(322, v); }
    PString text_323() const { return string_at(323, 20); }
    void set_text_323(const PString& v) { set_string(323, 20, v); }
    uint16_t word_344() const { return word_at(344); }
    void set_word_344(uint16_t v) { set_word(344, v); }

    // Every field of other, strings by their length: the bytes after a
    // string's length come out zero.
    void copy_fields_from(const NodeRecord& other) {
        set_text_0(other.text_0());
        set_text_31(other.text_31());
        set_word_62(other.word_62());
        set_text_64(other.text_64());
        set_byte_320(other.byte_320());
        set_status(other.status());
        set_byte_322(other.byte_322());
        set_text_323(other.text_323());
        set_word_344(other.word_344());
    }
};
