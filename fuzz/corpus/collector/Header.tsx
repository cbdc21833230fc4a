import { Link } from "@remix-run/react";
import { Button } from "./Button";

export function Header() {
  return (
    <header>
      <Link to="/settings" aria-label="Settings">
        Settings
      </Link>
      <Button label="Sign out" />
    </header>
  );
}
