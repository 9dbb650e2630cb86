/**
 * The columns that code may name in a dynamically built UPDATE, per table. Names are spliced
 * into SQL text, so they come only from this fixed list, never from a caller's data.
 */
export const UPDATABLE_COLUMNS = {
  accounts: ["id", "email", "display_name", "avatar_url", "access_token", "refresh_token", "token_expires_at", "history_id", "last_sync_at", "is_active", "created_at", "updated_at", "provider", "imap_host", "imap_port", "imap_security", "smtp_host", "smtp_port", "smtp_security", "auth_method", "imap_password", "oauth_provider", "oauth_client_id", "oauth_client_secret", "imap_username", "caldav_url", "caldav_username", "caldav_password", "caldav_principal_url", "caldav_home_url", "calendar_provider", "accept_invalid_certs", "needs_reauth", "last_sync_error", "last_sync_error_at", "local_sync_scope", "graph_backfill_state", "smtp_password", "sort_order"],
  ai_cache: ["id", "account_id", "thread_id", "type", "content", "created_at"],
  attachments: ["id", "message_id", "account_id", "filename", "mime_type", "size", "gmail_attachment_id", "content_id", "is_inline", "local_path", "cached_at", "cache_size", "imap_part_id"],
  bundle_rules: ["id", "account_id", "category", "is_bundled", "delivery_enabled", "delivery_schedule", "last_delivered_at", "created_at"],
  bundled_threads: ["account_id", "thread_id", "category", "held_until"],
  calendar_events: ["id", "account_id", "google_event_id", "summary", "description", "location", "start_time", "end_time", "is_all_day", "status", "organizer_email", "attendees_json", "html_link", "updated_at", "calendar_id", "remote_event_id", "etag", "ical_data", "uid", "rrule", "master_event_id", "recurrence_id", "exdate", "start_tz", "end_tz", "reminders_json", "category", "color", "show_as", "online_meeting_url", "source_thread_id", "response_status", "series_master_remote_id"],
  calendars: ["id", "account_id", "provider", "remote_id", "display_name", "color", "is_primary", "is_visible", "sync_token", "ctag", "created_at", "updated_at"],
  category_feedback: ["id", "account_id", "thread_id", "from_address", "from_domain", "from_local_part", "subject", "from_category", "to_category", "moved_at"],
  compose_drafts: ["id", "account_id", "payload", "updated_at"],
  contact_photos: ["email", "photo_url", "source", "fetched_at"],
  contacts: ["id", "email", "display_name", "avatar_url", "frequency", "last_contacted_at", "created_at", "updated_at", "first_contacted_at", "notes"],
  daily_actions: ["date", "action_type", "count"],
  dariv_task_meta: ["key", "value"],
  dariv_tasks: ["id", "team_id", "creator_user_id", "assignee_user_id", "title", "notes", "due_date", "priority", "tags_json", "done", "done_at", "done_by_user_id", "recurring", "source_account_id", "source_thread_id", "source_subject", "subtasks_json", "position", "deleted", "created_at", "updated_at", "due_time", "attachment_count", "assignee_email", "assignee_name", "creator_email", "creator_name", "cc_json"],
  file_thumbs: ["attachment_id", "data_url", "created_at"],
  filter_rules: ["id", "account_id", "name", "is_enabled", "criteria_json", "actions_json", "sort_order", "created_at"],
  folder_sync_state: ["account_id", "folder_path", "uidvalidity", "last_uid", "modseq", "last_sync_at"],
  follow_up_reminders: ["id", "account_id", "thread_id", "message_id", "remind_at", "status", "created_at"],
  fts_rebuild_flag: ["id", "pending"],
  graph_folder_sync_state: ["account_id", "folder_id", "folder_label", "delta_link", "last_synced_at", "last_error_at", "last_error_message", "retry_count"],
  image_allowlist: ["id", "account_id", "sender_address", "created_at"],
  inbox_zero_log: ["date", "first_achieved_at"],
  labels: ["id", "account_id", "name", "type", "color_bg", "color_fg", "visible", "sort_order", "imap_folder_path", "imap_special_use", "parent_remote_id"],
  link_scan_results: ["message_id", "account_id", "result_json", "scanned_at"],
  local_drafts: ["id", "account_id", "to_addresses", "cc_addresses", "bcc_addresses", "subject", "body_html", "reply_to_message_id", "thread_id", "from_email", "signature_id", "remote_draft_id", "attachments", "created_at", "updated_at", "sync_status"],
  mail_notes: ["id", "account_id", "thread_id", "message_id", "body", "created_at", "updated_at"],
  message_embeddings: ["account_id", "message_id", "model_id", "vector", "dim", "content_hash", "indexed_at"],
  messages: ["id", "account_id", "thread_id", "from_address", "from_name", "to_addresses", "cc_addresses", "bcc_addresses", "reply_to", "subject", "snippet", "date", "is_read", "is_starred", "body_html", "body_text", "body_cached", "raw_size", "internal_date", "list_unsubscribe", "list_unsubscribe_post", "auth_results", "message_id_header", "references_header", "in_reply_to_header", "imap_uid", "imap_folder", "last_modified_at", "push_observed_at"],
  notification_vips: ["id", "account_id", "email_address", "display_name", "created_at"],
  pending_operations: ["id", "account_id", "operation_type", "resource_id", "params", "status", "retry_count", "max_retries", "next_retry_at", "created_at", "error_message"],
  phishing_allowlist: ["id", "account_id", "sender_address", "created_at"],
  quick_steps: ["id", "account_id", "name", "description", "shortcut", "actions_json", "icon", "is_enabled", "continue_on_error", "sort_order", "created_at"],
  scheduled_emails: ["id", "account_id", "to_addresses", "cc_addresses", "bcc_addresses", "subject", "body_html", "reply_to_message_id", "thread_id", "scheduled_at", "signature_id", "attachment_paths", "status", "created_at", "graph_message_id"],
  send_as_aliases: ["id", "account_id", "email", "display_name", "reply_to_address", "signature_id", "is_primary", "is_default", "treat_as_alias", "verification_status", "created_at"],
  sender_category_overrides: ["account_id", "from_address", "category", "observations", "updated_at"],
  settings: ["key", "value"],
  signatures: ["id", "account_id", "name", "body_html", "is_default", "sort_order", "created_at", "is_active", "auto_insert"],
  smart_folders: ["id", "account_id", "name", "query", "icon", "color", "sort_order", "is_default", "created_at"],
  smart_label_rules: ["id", "account_id", "label_id", "ai_description", "criteria_json", "is_enabled", "sort_order", "created_at"],
  task_tags: ["tag", "account_id", "color", "sort_order", "created_at"],
  tasks: ["id", "account_id", "title", "description", "priority", "is_completed", "completed_at", "due_date", "parent_id", "thread_id", "thread_account_id", "sort_order", "recurrence_rule", "next_recurrence_at", "tags_json", "created_at", "updated_at"],
  templates: ["id", "account_id", "name", "subject", "body_html", "shortcut", "sort_order", "created_at"],
  thread_categories: ["account_id", "thread_id", "category", "is_manual", "created_at"],
  thread_labels: ["thread_id", "account_id", "label_id"],
  threads: ["id", "account_id", "subject", "snippet", "last_message_at", "message_count", "is_read", "is_starred", "is_important", "has_attachments", "is_snoozed", "snooze_until", "is_pinned", "is_muted", "snooze_returned_at", "threat_level", "threat_signals", "snoozed_at"],
  trusted_senders: ["account_id", "address", "created_at"],
  unsubscribe_actions: ["id", "account_id", "thread_id", "from_address", "from_name", "method", "unsubscribe_url", "status", "unsubscribed_at", "created_at"],
  writing_style_profiles: ["id", "account_id", "profile_text", "sample_count", "created_at", "updated_at"],
} as const;

export type UpdatableTable = keyof typeof UPDATABLE_COLUMNS;
export type UpdatableColumn<T extends UpdatableTable> = (typeof UPDATABLE_COLUMNS)[T][number];

export function isUpdatableColumn(table: string, column: string): boolean {
  if (!Object.hasOwn(UPDATABLE_COLUMNS, table)) return false;
  return (UPDATABLE_COLUMNS as Record<string, readonly string[]>)[table]?.includes(column) ?? false;
}
