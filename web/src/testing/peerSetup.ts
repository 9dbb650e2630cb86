/**
 * Set-up of the files that drive real peers. Their workers outnumber the cores, so a host's or a
 * server's answer can take several times as long as on an idle machine; a waitFor that polls for
 * such an answer gets the time the file's own test limit already allows for, instead of one second.
 */
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 15_000 });
