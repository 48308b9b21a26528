// The attribute binding of record classes to JSON: include this one header
// to declare a record's fields (AttributeCodecs.h shows how) and to read and
// write records (SerializationRegistry.h).
#pragma once

#include "AttributeCodecs.h"
#include "AttributeModel.h"
#include "SerializationRegistry.h"
