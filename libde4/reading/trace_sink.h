// The raw sequence of output routine calls, one line each: the debugging
// aid for odd files (`de4 trace`). Texts are shown byte for byte (escapes
// for anything but printable ASCII), stored numbers in hex.
//
//   section 2 0 0
//   fielddefs-begin
//   fielddef 0 "NAME" width=20 form=11 style=0 flags=0 length=20 code=1
//   fielddefs-end
//   section-param 84 2154340 0 0
//   value 0 text "Smith"
//   value 1 int32 42
//   value 2 bytes 0000803f
//   value 3 null
//   break 5 0
//   break 2 0
#pragma once

#include "reading/document_reader.h"
#include "writers/output_buffer.h"

namespace libde4 {

class TraceSink : public DocumentSink {
public:
    explicit TraceSink(OutputBuffer& out) : out_(out) {}

    void SectionDeclared(uint32_t kind, uint32_t a, uint64_t b) override;
    void FieldDefsBegin() override;
    void FieldDef(const FieldDefRecord& record, const FieldInfo& field) override;
    void FieldDefsEnd() override;
    void SectionParam(uint32_t param, uint32_t value, uint64_t c, uint64_t d) override;
    void Value(size_t index, const FieldInfo* field, const void* data) override;
    bool RecordEnd(int32_t position) override;
    void EndBreak(uint32_t kind, uint32_t tag) override;

private:
    void Line(const std::string& s);
    OutputBuffer& out_;
};

}  // namespace libde4
