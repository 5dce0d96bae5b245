// The field definitions handed to the host.
#pragma once

#include "definition/field_desc.h"
#include "interface/filter_proc.h"

// The five words that describe a field's values (valueForm to displayCode).
void FieldDefWords(const FieldDesc& desc, FieldDefRecord* def);

// Sends SOBeginFieldDefs, one SOEmitFieldDef per descriptor and
// SOEndFieldDefs, and puts the definition stream back. 0, or -1 at once
// when a positioning failed.
int32_t FieldDefsEmit(FilterProc* proc);
