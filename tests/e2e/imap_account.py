"""The whole-program harness with the send test's account set-up: an IMAP account on a private
Dovecot and the SMTP peer, added through the wizard, its first sync through. Borrowed rather than
inherited, so that a module using it does not run the send test's own tests again."""

import send_e2e_test as send
from app_harness import AppHarness


class ImapAccountHarness(AppHarness):
    evaluate = send.SendTest.evaluate
    wait = send.SendTest.wait
    fill = send.SendTest.fill
    click_button = send.SendTest.click_button
    db_rows = send.SendTest.db_rows
    fill_imap_wizard = send.SendTest.fill_imap_wizard
    start_servers = send.SendTest.start_servers
    add_account = send.SendTest.add_account
    type_into = send.SendTest.type_into
    start_with_account = send.SendTest.start_with_account
