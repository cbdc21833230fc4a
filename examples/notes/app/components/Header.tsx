import { Link } from "@remix-run/react";

export function Header() {
  return (
    <header>
      <Link to="/notes">All notes</Link>
      <button aria-label="New note" data-testid="new-note">+</button>
    </header>
  );
}
