#pragma once

// All repository records and their enumerations.
#include "domain/entities/account_settings_record.h"
#include "domain/entities/attachment_record.h"
#include "domain/entities/category_record.h"
#include "domain/entities/journal_records.h"
#include "domain/entities/person_records.h"
#include "domain/entities/plaintext_search_records.h"
#include "domain/entities/private_page_record.h"
#include "domain/entities/record_values.h"
#include "domain/entities/repository_enums.h"
#include "domain/entities/repository_task_record.h"
#include "domain/entities/shared_page_records.h"
