/**
 * The schema's history, one entry per version, applied in order by the runner. A database at any
 * earlier version upgrades by running the entries it has not recorded, so an entry is never
 * edited once shipped: a change is a new version. Tables and indexes are created IF NOT EXISTS so
 * that a version whose first run stopped half-way (on the statement-by-statement paths) can run
 * again.
 */
export interface Migration {
  version: number;
  description: string;
  sql: string;
  /** Runs statement by statement on the plugin's connection, outside the host's transaction. */
  noTransaction?: boolean;
}

const ftsTriggers = (columns: readonly string[]) => {
  const cols = columns.join(", ");
  const newValues = columns.map((c) => `new.${c}`).join(", ");
  const oldValues = columns.map((c) => `old.${c}`).join(", ");
  return `
CREATE TRIGGER IF NOT EXISTS messages_ai AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts(rowid, ${cols}) VALUES (new.rowid, ${newValues});
END;
CREATE TRIGGER IF NOT EXISTS messages_ad AFTER DELETE ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, ${cols}) VALUES ('delete', old.rowid, ${oldValues});
END;
CREATE TRIGGER IF NOT EXISTS messages_au AFTER UPDATE ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, ${cols}) VALUES ('delete', old.rowid, ${oldValues});
  INSERT INTO messages_fts(rowid, ${cols}) VALUES (new.rowid, ${newValues});
END;`;
};

const FTS_V2_COLUMNS = ["subject", "from_name", "from_address", "body_text", "snippet"] as const;
const FTS_V50_COLUMNS = ["subject", "from_name", "from_address", "to_addresses", "cc_addresses", "body_text", "snippet"] as const;

// The index follows an update only when one of its columns is named and changed: a sync that
// rewrites the row with the same text, or moves a message to another thread, leaves it alone.
const ftsUpdateTrigger = (columns: readonly string[]) => {
  const cols = columns.join(", ");
  const changed = columns.map((c) => `old.${c} IS NOT new.${c}`).join(" OR ");
  return `
DROP TRIGGER IF EXISTS messages_au;
CREATE TRIGGER messages_au AFTER UPDATE OF ${cols} ON messages WHEN ${changed} BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, ${cols}) VALUES ('delete', old.rowid, ${columns.map((c) => `old.${c}`).join(", ")});
  INSERT INTO messages_fts(rowid, ${cols}) VALUES (new.rowid, ${columns.map((c) => `new.${c}`).join(", ")});
END;`;
};

// One row per sender address (lower-cased) and name with its number of messages, for the
// recipient suggestions. "named" tells a missing name from an empty one.
const SENDER_KEY = (m: string) => `LOWER(${m}.from_address), COALESCE(${m}.from_name, ''), ${m}.from_name IS NOT NULL`;
const SENDER_ROW = (m: string) =>
  `address = LOWER(${m}.from_address) AND name = COALESCE(${m}.from_name, '') AND named = (${m}.from_name IS NOT NULL)`;
const HAS_SENDER = (m: string) => `${m}.from_address IS NOT NULL AND ${m}.from_address != ''`;
const senderCount = (m: string, change: "+ 1" | "- 1") =>
  change === "+ 1"
    ? `INSERT INTO message_senders (address, name, named, message_count) SELECT ${SENDER_KEY(m)}, 1 WHERE ${HAS_SENDER(m)}
    ON CONFLICT (address, name, named) DO UPDATE SET message_count = message_count + 1;`
    : `UPDATE message_senders SET message_count = message_count - 1 WHERE ${SENDER_ROW(m)} AND ${HAS_SENDER(m)};
  DELETE FROM message_senders WHERE ${SENDER_ROW(m)} AND message_count <= 0;`;

const dropFts = `
DROP TRIGGER IF EXISTS messages_ai;
DROP TRIGGER IF EXISTS messages_ad;
DROP TRIGGER IF EXISTS messages_au;
DROP TABLE IF EXISTS messages_fts;`;

const imapAccounts = "(SELECT id FROM accounts WHERE provider = 'imap')";

export const MIGRATIONS: readonly Migration[] = [
  {
    version: 1,
    description: "Initial schema",
    sql: `
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  display_name TEXT,
  avatar_url TEXT,
  access_token TEXT,
  refresh_token TEXT,
  token_expires_at INTEGER,
  history_id TEXT,
  last_sync_at INTEGER,
  is_active INTEGER DEFAULT 1,
  created_at INTEGER DEFAULT (unixepoch()),
  updated_at INTEGER DEFAULT (unixepoch())
);

CREATE TABLE IF NOT EXISTS labels (
  id TEXT NOT NULL,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  color_bg TEXT,
  color_fg TEXT,
  visible INTEGER DEFAULT 1,
  sort_order INTEGER DEFAULT 0,
  PRIMARY KEY (account_id, id)
);
CREATE INDEX IF NOT EXISTS idx_labels_account ON labels(account_id);

CREATE TABLE IF NOT EXISTS threads (
  id TEXT NOT NULL,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  subject TEXT,
  snippet TEXT,
  last_message_at INTEGER,
  message_count INTEGER DEFAULT 0,
  is_read INTEGER DEFAULT 0,
  is_starred INTEGER DEFAULT 0,
  is_important INTEGER DEFAULT 0,
  has_attachments INTEGER DEFAULT 0,
  is_snoozed INTEGER DEFAULT 0,
  snooze_until INTEGER,
  PRIMARY KEY (account_id, id)
);
CREATE INDEX IF NOT EXISTS idx_threads_date ON threads(account_id, last_message_at DESC);
CREATE INDEX IF NOT EXISTS idx_threads_snoozed ON threads(is_snoozed, snooze_until);

CREATE TABLE IF NOT EXISTS thread_labels (
  thread_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  label_id TEXT NOT NULL,
  PRIMARY KEY (account_id, thread_id, label_id),
  FOREIGN KEY (account_id, thread_id) REFERENCES threads(account_id, id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_thread_labels_label ON thread_labels(account_id, label_id);

CREATE TABLE IF NOT EXISTS messages (
  id TEXT NOT NULL,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL,
  from_address TEXT,
  from_name TEXT,
  to_addresses TEXT,
  cc_addresses TEXT,
  bcc_addresses TEXT,
  reply_to TEXT,
  subject TEXT,
  snippet TEXT,
  date INTEGER NOT NULL,
  is_read INTEGER DEFAULT 0,
  is_starred INTEGER DEFAULT 0,
  body_html TEXT,
  body_text TEXT,
  body_cached INTEGER DEFAULT 0,
  raw_size INTEGER,
  internal_date INTEGER,
  PRIMARY KEY (account_id, id),
  FOREIGN KEY (account_id, thread_id) REFERENCES threads(account_id, id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_messages_thread ON messages(account_id, thread_id, date ASC);
CREATE INDEX IF NOT EXISTS idx_messages_date ON messages(account_id, date DESC);
CREATE INDEX IF NOT EXISTS idx_messages_from ON messages(from_address);

CREATE TABLE IF NOT EXISTS attachments (
  id TEXT PRIMARY KEY,
  message_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  filename TEXT,
  mime_type TEXT,
  size INTEGER,
  gmail_attachment_id TEXT,
  content_id TEXT,
  is_inline INTEGER DEFAULT 0,
  local_path TEXT,
  FOREIGN KEY (account_id, message_id) REFERENCES messages(account_id, id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_attachments_message ON attachments(account_id, message_id);
CREATE INDEX IF NOT EXISTS idx_attachments_cid ON attachments(content_id);

CREATE TABLE IF NOT EXISTS contacts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  display_name TEXT,
  avatar_url TEXT,
  frequency INTEGER DEFAULT 1,
  last_contacted_at INTEGER,
  created_at INTEGER DEFAULT (unixepoch()),
  updated_at INTEGER DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS idx_contacts_email ON contacts(email);
CREATE INDEX IF NOT EXISTS idx_contacts_frequency ON contacts(frequency DESC);

CREATE TABLE IF NOT EXISTS signatures (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  body_html TEXT NOT NULL,
  is_default INTEGER DEFAULT 0,
  sort_order INTEGER DEFAULT 0,
  created_at INTEGER DEFAULT (unixepoch())
);

CREATE TABLE IF NOT EXISTS scheduled_emails (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  to_addresses TEXT NOT NULL,
  cc_addresses TEXT,
  bcc_addresses TEXT,
  subject TEXT,
  body_html TEXT NOT NULL,
  reply_to_message_id TEXT,
  thread_id TEXT,
  scheduled_at INTEGER NOT NULL,
  signature_id TEXT,
  attachment_paths TEXT,
  status TEXT DEFAULT 'pending',
  created_at INTEGER DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS idx_scheduled_status ON scheduled_emails(status, scheduled_at);

CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS _migrations (
  version INTEGER PRIMARY KEY,
  description TEXT,
  applied_at INTEGER DEFAULT (unixepoch())
);

INSERT OR IGNORE INTO settings (key, value) VALUES ('theme', 'system');
INSERT OR IGNORE INTO settings (key, value) VALUES ('sidebar_collapsed', 'false');
INSERT OR IGNORE INTO settings (key, value) VALUES ('reading_pane_position', 'right');
INSERT OR IGNORE INTO settings (key, value) VALUES ('sync_period_days', '365');
INSERT OR IGNORE INTO settings (key, value) VALUES ('notifications_enabled', 'true');
INSERT OR IGNORE INTO settings (key, value) VALUES ('undo_send_delay_seconds', '5');
INSERT OR IGNORE INTO settings (key, value) VALUES ('default_font', 'system');
INSERT OR IGNORE INTO settings (key, value) VALUES ('font_size', 'default');`,
  },
  {
    version: 2,
    description: "Full-text search",
    sql: `
CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(
  ${FTS_V2_COLUMNS.join(", ")},
  content='messages',
  content_rowid='rowid',
  tokenize='trigram'
);
${ftsTriggers(FTS_V2_COLUMNS)}`,
  },
  {
    version: 3,
    description: "Add List-Unsubscribe header storage",
    sql: `ALTER TABLE messages ADD COLUMN list_unsubscribe TEXT;`,
  },
  {
    version: 4,
    description: "Filter rules, templates, image allowlist",
    sql: `
CREATE TABLE IF NOT EXISTS filter_rules (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  is_enabled INTEGER DEFAULT 1,
  criteria_json TEXT NOT NULL,
  actions_json TEXT NOT NULL,
  sort_order INTEGER DEFAULT 0,
  created_at INTEGER DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS idx_filter_rules_account ON filter_rules(account_id);

CREATE TABLE IF NOT EXISTS templates (
  id TEXT PRIMARY KEY,
  account_id TEXT,
  name TEXT NOT NULL,
  subject TEXT,
  body_html TEXT NOT NULL,
  shortcut TEXT,
  sort_order INTEGER DEFAULT 0,
  created_at INTEGER DEFAULT (unixepoch()),
  FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_templates_account ON templates(account_id);

CREATE TABLE IF NOT EXISTS image_allowlist (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  sender_address TEXT NOT NULL,
  created_at INTEGER DEFAULT (unixepoch()),
  UNIQUE(account_id, sender_address)
);
CREATE INDEX IF NOT EXISTS idx_image_allowlist_sender ON image_allowlist(account_id, sender_address);

INSERT OR IGNORE INTO settings (key, value) VALUES ('block_remote_images', 'true');`,
  },
  {
    version: 5,
    description: "Pin support, AI cache, thread categories, calendar events, contact enrichment, attachment caching",
    sql: `
ALTER TABLE threads ADD COLUMN is_pinned INTEGER DEFAULT 0;
CREATE INDEX IF NOT EXISTS idx_threads_pinned ON threads(account_id, is_pinned DESC, last_message_at DESC);

CREATE TABLE IF NOT EXISTS ai_cache (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL,
  type TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER DEFAULT (unixepoch()),
  UNIQUE(account_id, thread_id, type)
);
CREATE INDEX IF NOT EXISTS idx_ai_cache_lookup ON ai_cache(account_id, thread_id, type);

CREATE TABLE IF NOT EXISTS thread_categories (
  account_id TEXT NOT NULL,
  thread_id TEXT NOT NULL,
  category TEXT NOT NULL,
  is_manual INTEGER DEFAULT 0,
  created_at INTEGER DEFAULT (unixepoch()),
  PRIMARY KEY (account_id, thread_id),
  FOREIGN KEY (account_id, thread_id) REFERENCES threads(account_id, id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_thread_categories_cat ON thread_categories(account_id, category);

CREATE TABLE IF NOT EXISTS calendar_events (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  google_event_id TEXT NOT NULL,
  summary TEXT,
  description TEXT,
  location TEXT,
  start_time INTEGER NOT NULL,
  end_time INTEGER NOT NULL,
  is_all_day INTEGER DEFAULT 0,
  status TEXT DEFAULT 'confirmed',
  organizer_email TEXT,
  attendees_json TEXT,
  html_link TEXT,
  updated_at INTEGER DEFAULT (unixepoch()),
  UNIQUE(account_id, google_event_id)
);
CREATE INDEX IF NOT EXISTS idx_cal_events_time ON calendar_events(account_id, start_time, end_time);

ALTER TABLE contacts ADD COLUMN first_contacted_at INTEGER;
ALTER TABLE attachments ADD COLUMN cached_at INTEGER;
ALTER TABLE attachments ADD COLUMN cache_size INTEGER;

INSERT OR IGNORE INTO settings (key, value) VALUES ('ai_enabled', 'true');
INSERT OR IGNORE INTO settings (key, value) VALUES ('ai_auto_categorize', 'true');
INSERT OR IGNORE INTO settings (key, value) VALUES ('ai_auto_summarize', 'true');
INSERT OR IGNORE INTO settings (key, value) VALUES ('contact_sidebar_visible', 'true');
INSERT OR IGNORE INTO settings (key, value) VALUES ('attachment_cache_max_mb', '500');
INSERT OR IGNORE INTO settings (key, value) VALUES ('calendar_enabled', 'false');`,
  },
  {
    version: 6,
    description: "Follow-up reminders, smart notifications, unsubscribe manager, newsletter bundling",
    sql: `
CREATE TABLE IF NOT EXISTS follow_up_reminders (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  remind_at INTEGER NOT NULL,
  status TEXT DEFAULT 'pending',
  created_at INTEGER DEFAULT (unixepoch()),
  FOREIGN KEY (account_id, thread_id) REFERENCES threads(account_id, id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_followup_status ON follow_up_reminders(status, remind_at);
CREATE INDEX IF NOT EXISTS idx_followup_thread ON follow_up_reminders(account_id, thread_id);

CREATE TABLE IF NOT EXISTS notification_vips (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  email_address TEXT NOT NULL,
  display_name TEXT,
  created_at INTEGER DEFAULT (unixepoch()),
  UNIQUE(account_id, email_address)
);
CREATE INDEX IF NOT EXISTS idx_notification_vips ON notification_vips(account_id, email_address);

CREATE TABLE IF NOT EXISTS unsubscribe_actions (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL,
  from_address TEXT NOT NULL,
  from_name TEXT,
  method TEXT NOT NULL,
  unsubscribe_url TEXT NOT NULL,
  status TEXT DEFAULT 'subscribed',
  unsubscribed_at INTEGER,
  created_at INTEGER DEFAULT (unixepoch()),
  UNIQUE(account_id, from_address)
);
CREATE INDEX IF NOT EXISTS idx_unsub_account ON unsubscribe_actions(account_id, status);

CREATE TABLE IF NOT EXISTS bundle_rules (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  is_bundled INTEGER DEFAULT 1,
  delivery_enabled INTEGER DEFAULT 0,
  delivery_schedule TEXT,
  last_delivered_at INTEGER,
  created_at INTEGER DEFAULT (unixepoch()),
  UNIQUE(account_id, category)
);
CREATE INDEX IF NOT EXISTS idx_bundle_rules_account ON bundle_rules(account_id);

CREATE TABLE IF NOT EXISTS bundled_threads (
  account_id TEXT NOT NULL,
  thread_id TEXT NOT NULL,
  category TEXT NOT NULL,
  held_until INTEGER,
  PRIMARY KEY (account_id, thread_id),
  FOREIGN KEY (account_id, thread_id) REFERENCES threads(account_id, id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_bundled_held ON bundled_threads(held_until);

ALTER TABLE messages ADD COLUMN list_unsubscribe_post TEXT;

INSERT OR IGNORE INTO settings (key, value) VALUES ('smart_notifications', 'true');
INSERT OR IGNORE INTO settings (key, value) VALUES ('notify_categories', 'Primary');
INSERT OR IGNORE INTO settings (key, value) VALUES ('auto_archive_after_unsubscribe', 'true');`,
  },
  {
    version: 7,
    description: "Send-as aliases",
    sql: `
CREATE TABLE IF NOT EXISTS send_as_aliases (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  display_name TEXT,
  reply_to_address TEXT,
  signature_id TEXT,
  is_primary INTEGER DEFAULT 0,
  is_default INTEGER DEFAULT 0,
  treat_as_alias INTEGER DEFAULT 1,
  verification_status TEXT DEFAULT 'accepted',
  created_at INTEGER DEFAULT (unixepoch()),
  UNIQUE(account_id, email)
);
CREATE INDEX IF NOT EXISTS idx_send_as_account ON send_as_aliases(account_id);`,
  },
  {
    version: 8,
    description: "Smart folders",
    sql: `
CREATE TABLE IF NOT EXISTS smart_folders (
  id TEXT PRIMARY KEY,
  account_id TEXT,
  name TEXT NOT NULL,
  query TEXT NOT NULL,
  icon TEXT DEFAULT 'Search',
  color TEXT,
  sort_order INTEGER DEFAULT 0,
  is_default INTEGER DEFAULT 0,
  created_at INTEGER DEFAULT (unixepoch()),
  FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_smart_folders_account ON smart_folders(account_id);

INSERT OR IGNORE INTO smart_folders (id, account_id, name, query, icon, sort_order, is_default)
  VALUES ('sf-unread', NULL, 'Unread', 'is:unread', 'MailOpen', 0, 1);
INSERT OR IGNORE INTO smart_folders (id, account_id, name, query, icon, sort_order, is_default)
  VALUES ('sf-attachments', NULL, 'Has Attachments', 'has:attachment', 'Paperclip', 1, 1);
INSERT OR IGNORE INTO smart_folders (id, account_id, name, query, icon, sort_order, is_default)
  VALUES ('sf-starred-recent', NULL, 'Starred This Week', 'is:starred after:__LAST_7_DAYS__', 'Star', 2, 1);`,
  },
  {
    version: 9,
    description: "Email authentication results",
    sql: `ALTER TABLE messages ADD COLUMN auth_results TEXT;`,
  },
  {
    version: 10,
    description: "Mute thread support",
    sql: `
ALTER TABLE threads ADD COLUMN is_muted INTEGER DEFAULT 0;
CREATE INDEX IF NOT EXISTS idx_threads_muted ON threads(account_id, is_muted);`,
  },
  {
    version: 11,
    description: "Phishing detection cache and allowlist",
    sql: `
CREATE TABLE IF NOT EXISTS link_scan_results (
  message_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  result_json TEXT NOT NULL,
  scanned_at INTEGER DEFAULT (unixepoch()),
  PRIMARY KEY (account_id, message_id)
);

CREATE TABLE IF NOT EXISTS phishing_allowlist (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  sender_address TEXT NOT NULL,
  created_at INTEGER DEFAULT (unixepoch()),
  UNIQUE(account_id, sender_address)
);

INSERT OR IGNORE INTO settings (key, value) VALUES ('phishing_detection_enabled', 'true');
INSERT OR IGNORE INTO settings (key, value) VALUES ('phishing_sensitivity', 'default');`,
  },
  {
    version: 12,
    description: "Quick steps",
    sql: `
CREATE TABLE IF NOT EXISTS quick_steps (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  shortcut TEXT,
  actions_json TEXT NOT NULL,
  icon TEXT,
  is_enabled INTEGER DEFAULT 1,
  continue_on_error INTEGER DEFAULT 0,
  sort_order INTEGER DEFAULT 0,
  created_at INTEGER DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS idx_quick_steps_account ON quick_steps(account_id);`,
  },
  {
    version: 13,
    description: "Contact notes",
    sql: `ALTER TABLE contacts ADD COLUMN notes TEXT;`,
  },
  {
    version: 14,
    description: "IMAP/SMTP provider support",
    sql: `
ALTER TABLE accounts ADD COLUMN provider TEXT DEFAULT 'gmail_api';
ALTER TABLE accounts ADD COLUMN imap_host TEXT;
ALTER TABLE accounts ADD COLUMN imap_port INTEGER;
ALTER TABLE accounts ADD COLUMN imap_security TEXT;
ALTER TABLE accounts ADD COLUMN smtp_host TEXT;
ALTER TABLE accounts ADD COLUMN smtp_port INTEGER;
ALTER TABLE accounts ADD COLUMN smtp_security TEXT;
ALTER TABLE accounts ADD COLUMN auth_method TEXT DEFAULT 'oauth';
ALTER TABLE accounts ADD COLUMN imap_password TEXT;

ALTER TABLE messages ADD COLUMN message_id_header TEXT;
ALTER TABLE messages ADD COLUMN references_header TEXT;
ALTER TABLE messages ADD COLUMN in_reply_to_header TEXT;
ALTER TABLE messages ADD COLUMN imap_uid INTEGER;
ALTER TABLE messages ADD COLUMN imap_folder TEXT;

ALTER TABLE labels ADD COLUMN imap_folder_path TEXT;
ALTER TABLE labels ADD COLUMN imap_special_use TEXT;

ALTER TABLE attachments ADD COLUMN imap_part_id TEXT;

CREATE TABLE IF NOT EXISTS folder_sync_state (
  account_id TEXT NOT NULL,
  folder_path TEXT NOT NULL,
  uidvalidity INTEGER,
  last_uid INTEGER DEFAULT 0,
  modseq INTEGER,
  last_sync_at INTEGER,
  PRIMARY KEY (account_id, folder_path),
  FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_messages_imap_uid ON messages(account_id, imap_folder, imap_uid);
CREATE INDEX IF NOT EXISTS idx_messages_message_id ON messages(message_id_header);`,
  },
  {
    version: 15,
    description: "OAuth2 provider support for IMAP/SMTP",
    sql: `
ALTER TABLE accounts ADD COLUMN oauth_provider TEXT;
ALTER TABLE accounts ADD COLUMN oauth_client_id TEXT;
ALTER TABLE accounts ADD COLUMN oauth_client_secret TEXT;`,
  },
  {
    version: 16,
    description: "Optional IMAP/SMTP username override",
    sql: `ALTER TABLE accounts ADD COLUMN imap_username TEXT;`,
  },
  {
    version: 17,
    description: "Offline mode: pending operations queue and local drafts",
    sql: `
CREATE TABLE IF NOT EXISTS pending_operations (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  operation_type TEXT NOT NULL,
  resource_id TEXT NOT NULL,
  params TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  retry_count INTEGER DEFAULT 0,
  max_retries INTEGER DEFAULT 10,
  next_retry_at INTEGER,
  created_at INTEGER DEFAULT (unixepoch()),
  error_message TEXT
);
CREATE INDEX IF NOT EXISTS idx_pending_ops_status ON pending_operations(status, next_retry_at);
CREATE INDEX IF NOT EXISTS idx_pending_ops_resource ON pending_operations(account_id, resource_id);

CREATE TABLE IF NOT EXISTS local_drafts (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  to_addresses TEXT,
  cc_addresses TEXT,
  bcc_addresses TEXT,
  subject TEXT,
  body_html TEXT,
  reply_to_message_id TEXT,
  thread_id TEXT,
  from_email TEXT,
  signature_id TEXT,
  remote_draft_id TEXT,
  attachments TEXT,
  created_at INTEGER DEFAULT (unixepoch()),
  updated_at INTEGER DEFAULT (unixepoch()),
  sync_status TEXT DEFAULT 'pending'
);`,
  },
  {
    version: 18,
    description: "AI auto-drafts writing style profiles and task manager",
    sql: `
CREATE TABLE IF NOT EXISTS writing_style_profiles (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  profile_text TEXT NOT NULL,
  sample_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER DEFAULT (unixepoch()),
  updated_at INTEGER DEFAULT (unixepoch()),
  UNIQUE(account_id)
);

CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  account_id TEXT,
  title TEXT NOT NULL,
  description TEXT,
  priority TEXT DEFAULT 'none',
  is_completed INTEGER DEFAULT 0,
  completed_at INTEGER,
  due_date INTEGER,
  parent_id TEXT,
  thread_id TEXT,
  thread_account_id TEXT,
  sort_order INTEGER DEFAULT 0,
  recurrence_rule TEXT,
  next_recurrence_at INTEGER,
  tags_json TEXT DEFAULT '[]',
  created_at INTEGER DEFAULT (unixepoch()),
  updated_at INTEGER DEFAULT (unixepoch()),
  FOREIGN KEY (parent_id) REFERENCES tasks(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_tasks_account ON tasks(account_id);
CREATE INDEX IF NOT EXISTS idx_tasks_completed_due ON tasks(is_completed, due_date);
CREATE INDEX IF NOT EXISTS idx_tasks_parent ON tasks(parent_id);
CREATE INDEX IF NOT EXISTS idx_tasks_thread ON tasks(thread_account_id, thread_id);
CREATE INDEX IF NOT EXISTS idx_tasks_due ON tasks(due_date);
CREATE INDEX IF NOT EXISTS idx_tasks_sort ON tasks(sort_order);

CREATE TABLE IF NOT EXISTS task_tags (
  tag TEXT NOT NULL,
  account_id TEXT,
  color TEXT,
  sort_order INTEGER DEFAULT 0,
  created_at INTEGER DEFAULT (unixepoch()),
  PRIMARY KEY (tag, account_id)
);

INSERT OR IGNORE INTO settings (key, value) VALUES ('ai_auto_draft_enabled', 'true');
INSERT OR IGNORE INTO settings (key, value) VALUES ('ai_writing_style_enabled', 'true');`,
  },
  {
    version: 19,
    description: "CalDAV calendar integration",
    sql: `
CREATE TABLE IF NOT EXISTS calendars (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  provider TEXT NOT NULL DEFAULT 'google',
  remote_id TEXT NOT NULL,
  display_name TEXT,
  color TEXT,
  is_primary INTEGER DEFAULT 0,
  is_visible INTEGER DEFAULT 1,
  sync_token TEXT,
  ctag TEXT,
  created_at INTEGER DEFAULT (unixepoch()),
  updated_at INTEGER DEFAULT (unixepoch()),
  UNIQUE(account_id, remote_id)
);
CREATE INDEX IF NOT EXISTS idx_calendars_account ON calendars(account_id);

ALTER TABLE calendar_events ADD COLUMN calendar_id TEXT REFERENCES calendars(id) ON DELETE CASCADE;
ALTER TABLE calendar_events ADD COLUMN remote_event_id TEXT;
ALTER TABLE calendar_events ADD COLUMN etag TEXT;
ALTER TABLE calendar_events ADD COLUMN ical_data TEXT;
ALTER TABLE calendar_events ADD COLUMN uid TEXT;
CREATE INDEX IF NOT EXISTS idx_cal_events_calendar ON calendar_events(calendar_id);

ALTER TABLE accounts ADD COLUMN caldav_url TEXT;
ALTER TABLE accounts ADD COLUMN caldav_username TEXT;
ALTER TABLE accounts ADD COLUMN caldav_password TEXT;
ALTER TABLE accounts ADD COLUMN caldav_principal_url TEXT;
ALTER TABLE accounts ADD COLUMN caldav_home_url TEXT;
ALTER TABLE accounts ADD COLUMN calendar_provider TEXT;`,
  },
  {
    version: 20,
    description: "Fix IMAP attachment part IDs and trigger resync",
    sql: `
DELETE FROM attachments WHERE account_id IN ${imapAccounts};
DELETE FROM folder_sync_state WHERE account_id IN ${imapAccounts};`,
  },
  {
    version: 21,
    description: "Force IMAP full resync for corrected attachment part IDs",
    sql: `
UPDATE accounts SET history_id = NULL WHERE provider = 'imap';
DELETE FROM folder_sync_state WHERE account_id IN ${imapAccounts};
DELETE FROM attachments WHERE account_id IN ${imapAccounts};`,
  },
  {
    version: 22,
    description: "Add smart label rules table for AI-powered auto-labeling",
    sql: `
CREATE TABLE IF NOT EXISTS smart_label_rules (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  label_id TEXT NOT NULL,
  ai_description TEXT NOT NULL,
  criteria_json TEXT,
  is_enabled INTEGER DEFAULT 1,
  sort_order INTEGER DEFAULT 0,
  created_at INTEGER DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS idx_smart_label_rules_account ON smart_label_rules(account_id);`,
  },
  {
    version: 23,
    description: "Accept self-signed certificates for IMAP/SMTP",
    sql: `ALTER TABLE accounts ADD COLUMN accept_invalid_certs INTEGER DEFAULT 0;`,
  },
  {
    version: 24,
    description: "Track accounts that need OAuth re-consent and last sync error",
    sql: `
ALTER TABLE accounts ADD COLUMN needs_reauth INTEGER DEFAULT 0;
ALTER TABLE accounts ADD COLUMN last_sync_error TEXT;
ALTER TABLE accounts ADD COLUMN last_sync_error_at INTEGER;`,
  },
  {
    version: 25,
    description: "Per-account local sync scope: keep only the inbox, the last year or all mail on this machine",
    sql: `ALTER TABLE accounts ADD COLUMN local_sync_scope TEXT DEFAULT 'inbox';`,
  },
  {
    version: 26,
    description: "Graph backfill cursors: where the history download of each folder stopped, so it can resume",
    sql: `ALTER TABLE accounts ADD COLUMN graph_backfill_state TEXT;`,
  },
  {
    version: 27,
    description: "Remove ghost threads: threads without a real date and without any message, and their labels",
    sql: `
-- Labels first: they are found through the threads that are about to go.
DELETE FROM thread_labels WHERE (account_id, thread_id) IN (
  SELECT t.account_id, t.id FROM threads t
  WHERE (t.last_message_at IS NULL OR t.last_message_at <= 0)
    AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.account_id = t.account_id AND m.thread_id = t.id)
);
DELETE FROM threads
WHERE (last_message_at IS NULL OR last_message_at <= 0)
  AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.account_id = threads.account_id AND m.thread_id = threads.id);`,
  },
  {
    version: 28,
    description: "Contact photo cache: looked-up pictures, and misses, so a sender is not looked up again soon",
    sql: `
CREATE TABLE IF NOT EXISTS contact_photos (
  email TEXT PRIMARY KEY,
  photo_url TEXT,
  source TEXT,
  fetched_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS idx_contact_photos_fetched ON contact_photos(fetched_at);`,
  },
  {
    version: 29,
    description: "Message embeddings: one vector per message and model for semantic search",
    sql: `
CREATE TABLE IF NOT EXISTS message_embeddings (
  account_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  model_id TEXT NOT NULL,
  vector BLOB NOT NULL,
  dim INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  indexed_at INTEGER NOT NULL DEFAULT (unixepoch()),
  PRIMARY KEY (account_id, message_id)
);
CREATE INDEX IF NOT EXISTS idx_embeddings_account ON message_embeddings(account_id);
CREATE INDEX IF NOT EXISTS idx_embeddings_model ON message_embeddings(model_id);`,
  },
  {
    version: 30,
    description: "Category feedback: the user's category moves, and the per-sender rules learned from them",
    sql: `
CREATE TABLE IF NOT EXISTS category_feedback (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  thread_id TEXT NOT NULL,
  from_address TEXT,
  from_domain TEXT,
  from_local_part TEXT,
  subject TEXT,
  from_category TEXT,
  to_category TEXT NOT NULL,
  moved_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS idx_category_feedback_account ON category_feedback(account_id, moved_at DESC);
CREATE INDEX IF NOT EXISTS idx_category_feedback_sender ON category_feedback(account_id, from_address, to_category);

CREATE TABLE IF NOT EXISTS sender_category_overrides (
  account_id TEXT NOT NULL,
  from_address TEXT NOT NULL,
  category TEXT NOT NULL,
  observations INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
  PRIMARY KEY (account_id, from_address)
);`,
  },
  {
    version: 31,
    description: "Merge the Newsletters category into Updates; the feedback log keeps its history",
    sql: `
UPDATE thread_categories SET category = 'Updates' WHERE category = 'Newsletters';
UPDATE sender_category_overrides SET category = 'Updates' WHERE category = 'Newsletters';`,
  },
  {
    version: 32,
    description: "Thread list: newest message per thread from an index instead of a sort",
    sql: `
CREATE INDEX IF NOT EXISTS idx_messages_thread_date_desc ON messages(account_id, thread_id, date DESC);
ANALYZE threads;
ANALYZE messages;
ANALYZE thread_categories;
ANALYZE thread_labels;`,
  },
  {
    version: 33,
    description: "Per-folder delta cursors of the Microsoft Graph sync",
    sql: `
CREATE TABLE IF NOT EXISTS graph_folder_sync_state (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  folder_id TEXT NOT NULL,
  folder_label TEXT,
  delta_link TEXT,
  last_synced_at INTEGER,
  PRIMARY KEY (account_id, folder_id)
);
CREATE INDEX IF NOT EXISTS idx_graph_folder_sync_account ON graph_folder_sync_state(account_id);`,
  },
  {
    version: 34,
    description: "First contact with a sender: case-insensitive sender lookups from an index",
    sql: `
CREATE INDEX IF NOT EXISTS idx_messages_from_nocase ON messages(account_id, from_address COLLATE NOCASE);
ANALYZE messages;`,
  },
  {
    version: 35,
    description: "Last-write-wins: every message carries the time of its last change",
    sql: `
ALTER TABLE messages ADD COLUMN last_modified_at INTEGER;
UPDATE messages SET last_modified_at = COALESCE(internal_date, date) WHERE last_modified_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_messages_last_modified ON messages(account_id, last_modified_at);`,
  },
  {
    version: 36,
    description: "Push ordering: the cloud service's time stamp of the last pushed change",
    sql: `ALTER TABLE messages ADD COLUMN push_observed_at INTEGER;`,
  },
  {
    version: 37,
    description: "Full-text index with the unicode61 tokenizer (diacritics removed) instead of trigrams, rebuilt at once",
    noTransaction: true,
    sql: `
${dropFts}
CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(
  ${FTS_V2_COLUMNS.join(", ")},
  content='messages',
  content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2'
);
${ftsTriggers(FTS_V2_COLUMNS)}
INSERT INTO messages_fts(messages_fts) VALUES('rebuild');`,
  },
  {
    version: 38,
    description: "Signatures can be switched off and chosen for new mail only, for all mail or by hand",
    sql: `
ALTER TABLE signatures ADD COLUMN is_active INTEGER DEFAULT 1;
ALTER TABLE signatures ADD COLUMN auto_insert TEXT DEFAULT 'all';`,
  },
  {
    version: 39,
    description: "Sends deferred on the Microsoft server keep the server's message id, for cancelling",
    sql: `ALTER TABLE scheduled_emails ADD COLUMN graph_message_id TEXT;`,
  },
  {
    version: 40,
    description: "Daily counters of archive, trash, reply and snooze",
    sql: `
CREATE TABLE IF NOT EXISTS daily_actions (
  date TEXT NOT NULL,
  action_type TEXT NOT NULL,
  count INTEGER DEFAULT 0,
  PRIMARY KEY (date, action_type)
);
CREATE INDEX IF NOT EXISTS idx_daily_actions_date ON daily_actions(date DESC);`,
  },
  {
    version: 41,
    description: "Days on which the inbox was emptied",
    sql: `
CREATE TABLE IF NOT EXISTS inbox_zero_log (
  date TEXT PRIMARY KEY,
  first_achieved_at INTEGER NOT NULL
);`,
  },
  {
    version: 42,
    description: "Indexes for unread counts and label lists over the largest tables, then fresh planner statistics",
    noTransaction: true,
    sql: `
CREATE INDEX IF NOT EXISTS idx_threads_account_read ON threads(account_id, is_read);
CREATE INDEX IF NOT EXISTS idx_thread_labels_account_label_thread ON thread_labels(account_id, label_id, thread_id);
ANALYZE;`,
  },
  {
    version: 43,
    description: "Graph folder sync failures are counted, so a broken folder is given up after a while",
    sql: `
ALTER TABLE graph_folder_sync_state ADD COLUMN last_error_at INTEGER;
ALTER TABLE graph_folder_sync_state ADD COLUMN last_error_message TEXT;
ALTER TABLE graph_folder_sync_state ADD COLUMN retry_count INTEGER NOT NULL DEFAULT 0;`,
  },
  {
    version: 44,
    description: "A separate SMTP password; NULL keeps using the IMAP password",
    sql: `ALTER TABLE accounts ADD COLUMN smtp_password TEXT;`,
  },
  {
    version: 45,
    description: "Calendar recurrence (masters, overrides, excluded dates), time zones, reminders and meeting details",
    sql: `
ALTER TABLE calendar_events ADD COLUMN rrule TEXT;
ALTER TABLE calendar_events ADD COLUMN master_event_id TEXT;
ALTER TABLE calendar_events ADD COLUMN recurrence_id INTEGER;
ALTER TABLE calendar_events ADD COLUMN exdate TEXT;
ALTER TABLE calendar_events ADD COLUMN start_tz TEXT;
ALTER TABLE calendar_events ADD COLUMN end_tz TEXT;
ALTER TABLE calendar_events ADD COLUMN reminders_json TEXT;
ALTER TABLE calendar_events ADD COLUMN category TEXT;
ALTER TABLE calendar_events ADD COLUMN color TEXT;
ALTER TABLE calendar_events ADD COLUMN show_as TEXT;
ALTER TABLE calendar_events ADD COLUMN online_meeting_url TEXT;
ALTER TABLE calendar_events ADD COLUMN source_thread_id TEXT;
ALTER TABLE calendar_events ADD COLUMN response_status TEXT;
CREATE INDEX IF NOT EXISTS idx_cal_events_master ON calendar_events(master_event_id);`,
  },
  {
    version: 46,
    description: "Folder hierarchy: the provider id of each folder's parent",
    sql: `ALTER TABLE labels ADD COLUMN parent_remote_id TEXT;`,
  },
  {
    version: 47,
    description: "Crash-safe autosave of open compose windows",
    sql: `
CREATE TABLE IF NOT EXISTS compose_drafts (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);`,
  },
  {
    version: 48,
    description: "User-defined account order; existing accounts keep the order in which they were added",
    sql: `
ALTER TABLE accounts ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;
UPDATE accounts SET sort_order = rowid;`,
  },
  {
    version: 49,
    description: "Private local notes on messages and threads",
    sql: `
CREATE TABLE IF NOT EXISTS mail_notes (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  thread_id TEXT NOT NULL,
  message_id TEXT,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mail_notes_thread ON mail_notes(account_id, thread_id, created_at DESC);`,
  },
  {
    version: 50,
    description:
      "Full-text index over recipients too, with trigrams again; the rebuild of stored mail is flagged for the background",
    sql: `
${dropFts}
CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(
  ${FTS_V50_COLUMNS.join(", ")},
  content='messages',
  content_rowid='rowid',
  tokenize='trigram'
);
${ftsTriggers(FTS_V50_COLUMNS)}
CREATE TABLE IF NOT EXISTS fts_rebuild_flag (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  pending INTEGER NOT NULL DEFAULT 0
);
-- A synchronous rebuild of a large mailbox would hold up start-up for minutes.
INSERT OR REPLACE INTO fts_rebuild_flag (id, pending) VALUES (1, 1);`,
  },
  {
    version: 51,
    description: "Provider series id of expanded calendar occurrences, for display",
    sql: `ALTER TABLE calendar_events ADD COLUMN series_master_remote_id TEXT;`,
  },
  {
    version: 52,
    description: "Local mirror of the shared tasks kept by the cloud service",
    sql: `
CREATE TABLE IF NOT EXISTS dariv_tasks (
  id TEXT PRIMARY KEY,
  team_id TEXT,
  creator_user_id TEXT,
  assignee_user_id TEXT,
  title TEXT NOT NULL,
  notes TEXT,
  due_date TEXT,
  priority TEXT NOT NULL DEFAULT 'low',
  tags_json TEXT,
  done INTEGER NOT NULL DEFAULT 0,
  done_at TEXT,
  done_by_user_id TEXT,
  recurring TEXT,
  source_account_id TEXT,
  source_thread_id TEXT,
  source_subject TEXT,
  subtasks_json TEXT,
  position REAL,
  deleted INTEGER NOT NULL DEFAULT 0,
  created_at TEXT,
  updated_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_dariv_tasks_updated ON dariv_tasks(updated_at);
CREATE INDEX IF NOT EXISTS idx_dariv_tasks_team ON dariv_tasks(team_id);

CREATE TABLE IF NOT EXISTS dariv_task_meta (
  key TEXT PRIMARY KEY,
  value TEXT
);`,
  },
  {
    version: 53,
    description: "Time of day of shared-task due dates",
    sql: `ALTER TABLE dariv_tasks ADD COLUMN due_time TEXT;`,
  },
  {
    version: 54,
    description: "Number of attachments of each shared task on the server",
    sql: `ALTER TABLE dariv_tasks ADD COLUMN attachment_count INTEGER NOT NULL DEFAULT 0;`,
  },
  {
    version: 55,
    description: "When a thread came back from snooze, to show it as returned",
    sql: `ALTER TABLE threads ADD COLUMN snooze_returned_at INTEGER;`,
  },
  {
    version: 56,
    description: "Local threat analysis of threads: level and the signals behind it",
    sql: `
ALTER TABLE threads ADD COLUMN threat_level TEXT;
ALTER TABLE threads ADD COLUMN threat_signals TEXT;`,
  },
  {
    version: 57,
    description: "Newest mail over all accounts from an index",
    sql: `CREATE INDEX IF NOT EXISTS idx_messages_date_global ON messages(date DESC);`,
  },
  {
    version: 58,
    description: "Senders trusted by the threat analysis",
    sql: `
CREATE TABLE IF NOT EXISTS trusted_senders (
  account_id TEXT NOT NULL,
  address TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, address)
);`,
  },
  {
    version: 59,
    description: "Sent view: the user's own messages per thread from an index",
    sql: `CREATE INDEX IF NOT EXISTS idx_messages_sent_thread ON messages(account_id, from_address COLLATE NOCASE, thread_id, date DESC);`,
  },
  {
    version: 60,
    description: "When a snooze was set, for waking snoozed threads",
    sql: `ALTER TABLE threads ADD COLUMN snoozed_at INTEGER;`,
  },
  {
    version: 61,
    description: "Names and addresses of shared-task people; the next fetch starts over to fill them",
    sql: `
ALTER TABLE dariv_tasks ADD COLUMN assignee_email TEXT;
ALTER TABLE dariv_tasks ADD COLUMN assignee_name TEXT;
ALTER TABLE dariv_tasks ADD COLUMN creator_email TEXT;
ALTER TABLE dariv_tasks ADD COLUMN creator_name TEXT;
DELETE FROM dariv_task_meta WHERE key = 'since';`,
  },
  {
    version: 62,
    description: "Followers of shared tasks; the next fetch starts over to fill them",
    sql: `
ALTER TABLE dariv_tasks ADD COLUMN cc_json TEXT;
DELETE FROM dariv_task_meta WHERE key = 'since';`,
  },
  {
    version: 63,
    description: "Attachments view: the file list answered from a covering index",
    sql: `
CREATE INDEX IF NOT EXISTS idx_attachments_files
  ON attachments(size, filename, message_id, account_id, mime_type, id, gmail_attachment_id, local_path)
  WHERE is_inline = 0;`,
  },
  {
    version: 64,
    description: "Thumbnail cache of attachments",
    sql: `
CREATE TABLE IF NOT EXISTS file_thumbs (
  attachment_id TEXT PRIMARY KEY,
  data_url TEXT NOT NULL,
  created_at INTEGER NOT NULL
);`,
  },
  {
    version: 65,
    description: "Thread lists, the unread count and sender suggestions from indexes; the full-text index follows only changes of its columns",
    sql: `
${ftsUpdateTrigger(FTS_V50_COLUMNS)}
CREATE INDEX IF NOT EXISTS idx_threads_listed
  ON threads(account_id, is_pinned DESC, MAX(last_message_at, COALESCE(snooze_returned_at, 0)) DESC, id, is_snoozed)
  WHERE last_message_at IS NOT NULL AND last_message_at > 0 AND message_count > 0;
CREATE INDEX IF NOT EXISTS idx_threads_unread ON threads(account_id, id) WHERE is_read = 0;
CREATE TABLE IF NOT EXISTS message_senders (
  address TEXT NOT NULL,
  name TEXT NOT NULL,
  named INTEGER NOT NULL,
  message_count INTEGER NOT NULL,
  PRIMARY KEY (address, name, named)
) WITHOUT ROWID;
DROP TRIGGER IF EXISTS message_senders_ai;
DROP TRIGGER IF EXISTS message_senders_ad;
DROP TRIGGER IF EXISTS message_senders_au;
CREATE TRIGGER message_senders_ai AFTER INSERT ON messages BEGIN
  ${senderCount("new", "+ 1")}
END;
CREATE TRIGGER message_senders_ad AFTER DELETE ON messages BEGIN
  ${senderCount("old", "- 1")}
END;
CREATE TRIGGER message_senders_au AFTER UPDATE OF from_address, from_name ON messages
WHEN old.from_address IS NOT new.from_address OR old.from_name IS NOT new.from_name BEGIN
  ${senderCount("old", "- 1")}
  ${senderCount("new", "+ 1")}
END;
DELETE FROM message_senders;
INSERT INTO message_senders (address, name, named, message_count)
  SELECT ${SENDER_KEY("m")}, COUNT(*) FROM messages m WHERE ${HAS_SENDER("m")} GROUP BY 1, 2, 3;`,
  },
];
