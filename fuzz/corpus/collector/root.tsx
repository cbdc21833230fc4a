import { Outlet } from "@remix-run/react";
import { Header } from "~/components/Header";
import "./styles.css";

export default function App() {
  return (
    <html lang="en">
      <body>
        <Header />
        <Outlet />
        <footer>Made with care &copy; Sample</footer>
      </body>
    </html>
  );
}
